//===- net/params.h - Request parameters: writers, standard groups, service -*- C++ -*-===//
//
// The name/value pairs a request to the setup server carries. A writer collects them with a
// fluent Add; every operation answers the writer itself, so calls chain:
//
//   TXRef<IXHTTPParamsService> params = FindServiceOf<IXHTTPParamsService>();
//   params->ClearPostWriter(lines)->Add("app", "tervik")->Add("ver", "5.3");
//
// TXPostParamsStringsWriter  appends "name=value" lines to a string list it does not own;
// TXPostParamsWriter         the same over a list of its own;
// TXGetParamsWriter          builds a query "a=1&b=2".
// Nothing is escaped: the POST lines are form-encoded by the transport (TQvHTTP::Post), and a
// query is used as given.
//
// Standard groups, each in terms of Add and in this order:
//   AddLanguage     lg (the word table's language, "041a"), lgiso (its word 2), loc (the
//                   user's language id, "0409"), locp (its low 8 bits, "0009"), lociso ("en-US");
//   AddScreen       scr ("1920x1080") and scrr (the first decimal digit of width / height);
//                   nothing when the primary display's width or height is 0 (headless);
//   AddVersion      version: the program's own file version "5.1.0.0" (0.0.0.0 without one);
//   AddEnvironment  AddLanguage then AddScreen;
//   AddApplication  app, release, cgi, then AddLanguage.
// The user's language comes from APLocale() when it exists, else from the environment now.
//
// Ownership: writers count plainly (mode 1) and must be held through TXRef (MakeRef, or what the
// service answers): a chain's result keeps its writer alive. A strings writer never outlives its
// list. The service counts atomically (mode 2), holds no state and lives in the service registry
// from RegisterHTTPParamsService (start-up) to the end of the program.
// Threads: the service may be asked from any thread; a writer and its list belong to the thread
// that builds the request. AddLanguage and the groups that use it read the program-wide word
// table, which belongs to the main thread. Failure: nothing throws but std::bad_alloc.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "framework/objects.h"
#include "framework/persistent.h"

class IXHTTPParamsWriter : public virtual IInterface {
 public:
  static constexpr const char kIID[] = "{6E066971-2DB9-417E-8103-C34F3C16B65D}";

  virtual TXRef<IXHTTPParamsWriter> Add(const std::string& Name, const std::string& Value) = 0;
  virtual TXRef<IXHTTPParamsWriter> AddLanguage() = 0;
  virtual TXRef<IXHTTPParamsWriter> AddScreen() = 0;
  virtual TXRef<IXHTTPParamsWriter> AddVersion() = 0;
  virtual TXRef<IXHTTPParamsWriter> AddEnvironment() = 0;
  virtual TXRef<IXHTTPParamsWriter> AddApplication(const std::string& App,
                                                   const std::string& Release,
                                                   const std::string& Cgi) = 0;
  virtual std::string GetText() = 0;
};

// The standard groups, once, in terms of Add; Add and GetText are left to the writers.
class TXCustomHTTPParamsWriter : public TXManagedObject, public virtual IXHTTPParamsWriter {
  X_CLASS(TXCustomHTTPParamsWriter, TXManagedObject)
 public:
  TXCustomHTTPParamsWriter() : TXManagedObject(1) {}

  TXRef<IXHTTPParamsWriter> Add(const std::string& Name, const std::string& Value) override = 0;
  std::string GetText() override = 0;

  TXRef<IXHTTPParamsWriter> AddLanguage() override;
  TXRef<IXHTTPParamsWriter> AddScreen() override;
  TXRef<IXHTTPParamsWriter> AddVersion() override;
  TXRef<IXHTTPParamsWriter> AddEnvironment() override;
  TXRef<IXHTTPParamsWriter> AddApplication(const std::string& App, const std::string& Release,
                                           const std::string& Cgi) override;

 protected:
  TXRef<IXHTTPParamsWriter> Itself() { return TXRef<IXHTTPParamsWriter>(this); }
};

// POST lines "name=value" appended to Lines, which the writer does not own.
class TXPostParamsStringsWriter : public TXCustomHTTPParamsWriter {
  X_CLASS(TXPostParamsStringsWriter, TXCustomHTTPParamsWriter)
 public:
  explicit TXPostParamsStringsWriter(TStrings* Lines = nullptr) : Lines(Lines) {}

  TStrings* Lines;

  // Appends Name + "=" + Value (nothing when there is no list).
  TXRef<IXHTTPParamsWriter> Add(const std::string& Name, const std::string& Value) override;
  // The lines, each followed by CR LF.
  std::string GetText() override;
};

// A POST writer over a list of its own, made at construction (optionally with a first line).
class TXPostParamsWriter : public TXPostParamsStringsWriter {
  X_CLASS(TXPostParamsWriter, TXPostParamsStringsWriter)
 public:
  TXPostParamsWriter() = default;
  explicit TXPostParamsWriter(std::string FirstLine)
      : firstLine_(std::move(FirstLine)), hasFirstLine_(true) {}
  void Init() override;

 private:
  TXOwn<TStringList> ownLines_;
  std::string firstLine_;
  bool hasFirstLine_ = false;
};

// A GET query: "a=1", then "&b=2" for each further pair.
class TXGetParamsWriter : public TXCustomHTTPParamsWriter {
  X_CLASS(TXGetParamsWriter, TXCustomHTTPParamsWriter)
 public:
  explicit TXGetParamsWriter(std::string Query = {}) : Query(std::move(Query)) {}

  std::string Query;

  TXRef<IXHTTPParamsWriter> Add(const std::string& Name, const std::string& Value) override;
  std::string GetText() override { return Query; }
};

class IXHTTPParamsService : public virtual IInterface {
 public:
  static constexpr const char kIID[] = "{541D22B2-C37E-4976-BCC4-70764FDB1801}";

  // Empties List, then writes to it.
  virtual TXRef<IXHTTPParamsWriter> ClearPostWriter(TStrings* List) = 0;
  // Writes to List after the lines it holds.
  virtual TXRef<IXHTTPParamsWriter> PostWriter(TStrings* List) = 0;
  // A writer over its own list, which starts with the one line FirstLine.
  virtual TXRef<IXHTTPParamsWriter> OwnPostWriter(const std::string& FirstLine) = 0;
  // A writer over its own empty list.
  virtual TXRef<IXHTTPParamsWriter> OwnPostWriter() = 0;
  // A GET writer with an empty query.
  virtual TXRef<IXHTTPParamsWriter> GetWriter() = 0;
  // A GET writer whose query starts as Query.
  virtual TXRef<IXHTTPParamsWriter> GetWriter(const std::string& Query) = 0;
};

class TXHTTPParamsService : public TXManagedObject, public virtual IXHTTPParamsService {
  X_CLASS(TXHTTPParamsService, TXManagedObject)
 public:
  TXHTTPParamsService() : TXManagedObject(2) {}

  TXRef<IXHTTPParamsWriter> ClearPostWriter(TStrings* List) override;
  TXRef<IXHTTPParamsWriter> PostWriter(TStrings* List) override;
  TXRef<IXHTTPParamsWriter> OwnPostWriter(const std::string& FirstLine) override;
  TXRef<IXHTTPParamsWriter> OwnPostWriter() override;
  TXRef<IXHTTPParamsWriter> GetWriter() override;
  TXRef<IXHTTPParamsWriter> GetWriter(const std::string& Query) override;
};

// Creates one TXHTTPParamsService and registers it under IXHTTPParamsService::kIID (replacing
// one registered before); answers it. Called once at start-up.
TXRef<IXHTTPParamsService> RegisterHTTPParamsService();

// The first decimal digit of Width / Height ("scrr"); 0 when Height is 0.
int32_t AspectDigit(int32_t Width, int32_t Height);
