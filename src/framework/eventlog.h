//===- framework/eventlog.h - The process-wide sink of the program's events -*- C++ -*-===//
//
// What happened during a run (each request and download, each install item and its result, the
// questions and their answers, the pages reached, errors) is told to one process-wide sink,
// which the program installs while it keeps its install log (app/installlog.h). The layers that
// see the events report them here without knowing the log:
//
//   if (EventSinkActive()) ReportEvent("request", "GET " + address + " 200, 512 bytes, 4 ms");
//
// Without a sink, ReportEvent does nothing; EventSinkActive lets a caller skip building a text
// nobody reads. Kinds are short lower-case words ("request", "download", "item", "run",
// "question", "page", "error", ...). Texts are one line each; they must never carry a secret
// (key material, passwords, query strings of addresses: see net/http.h LoggableAddress).
//
// Threads: every call may come from any thread (transfers and the install run report from
// their tasks). The sink is held by shared reference: a report that is under way when the sink
// is replaced finishes on the old one, which lives until then. A sink must take concurrent
// Event calls (it guards its own output). Failure: nothing throws out of ReportEvent; a sink's
// exception is swallowed (a log must never stop a run).
//===----------------------------------------------------------------------===//
#pragma once

#include <memory>
#include <string_view>

class IXEventSink {
 public:
  virtual ~IXEventSink() = default;
  virtual void Event(std::string_view Kind, std::string_view Text) = 0;
};

// Installs Sink (null removes it); answers the sink it replaced.
std::shared_ptr<IXEventSink> SetEventSink(std::shared_ptr<IXEventSink> Sink);
bool EventSinkActive();
void ReportEvent(std::string_view Kind, std::string_view Text);
