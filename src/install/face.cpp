/*
 * Names each run phase for the log and writes every phase and notice to the install log before the
 * front end shows it.
 */
#include "install/face.h"

#include "framework/eventlog.h"

const char* RunPhaseName(TXRunPhase Phase) {
  switch (Phase) {
    case TXRunPhase::Downloading:
      return "download";
    case TXRunPhase::Loading:
      return "load";
    case TXRunPhase::Installing:
      return "install";
    case TXRunPhase::RollingBack:
      return "roll back";
    case TXRunPhase::Removing:
      return "remove";
  }
  return "";
}

void IXRunFace::Phase(TXRunPhase Phase, const std::string& Text) {
  // Installing with the text "Copying" logs "install: Copying"; an empty Text logs just "install".
  ReportEvent("phase", std::string(RunPhaseName(Phase)) + (Text.empty() ? "" : ": " + Text));
  ShowPhase(Phase, Text);
}

void IXRunFace::Notice(const std::string& Text) {
  ReportEvent("notice", Text);
  ShowNotice(Text);
}
