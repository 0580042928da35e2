/*
 * Keeps one shared error record behind a set of free functions and gives TXErrorData its set,
 * report and raise rules. Every channel function goes through WithRecord. WithRecord checks the
 * closed flag, takes the registry's monitor, finds or creates the record and runs one operation on
 * it. A scope guard leaves the monitor, so an EXError thrown by the operation still releases it.
 * CloseErrorChannel sets the flag, waits, then empties the registry; OpenErrorChannel only clears
 * the flag.
 */
#include "framework/errors.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/lists.h"
#include "platform/messages.h"

namespace {
// Maps a code to its bit in TXErrorOptions. Negative codes get no bit, and codes of 64 or more
// share code 3's bit, so code 70 gives 1 << 3 = 8 while code 41 gives 1 << 41.
uint64_t CodeBit(int32_t code) {
  if (code < 0) return 0;
  if (code >= 64) code = 3;
  return uint64_t{1} << code;
}

struct ErrorRegistry {
  TXMonitor monitor;
  TXLitePairs<uint32_t, TXErrorData> pairs;
};

std::atomic<bool> gClosed{false};

ErrorRegistry& Registry() {
  static ErrorRegistry* registry = new ErrorRegistry;  // lives to the very end of the program
  return *registry;
}

// Runs op on the calling thread's current record, under the registry's monitor.
template <class Op>
void WithRecord(Op op) {
  // Once the channel is closed the operation is skipped entirely, so readers return the default
  // they started with.
  if (gClosed.load(std::memory_order_acquire)) return;
  ErrorRegistry& r = Registry();
  r.monitor.Enter();
  struct Leave {
    ErrorRegistry& r;
    ~Leave() { r.monitor.Leave(); }
  } leave{r};
  uint32_t self = platform::GetCurrentThreadId();
  uint32_t main = platform::MainThreadId();
  int index = -1;
  // Only the main thread's id is ever added below, so a lookup by another thread's id finds
  // nothing and falls back to the main record.
  if (self != main) index = r.pairs.IndexOfKey(self);
  if (index < 0) index = r.pairs.IndexOfKey(main);
  if (index < 0) {
    TXPair<uint32_t, TXErrorData> pair;
    pair.Key = main;
    pair.Value.Init(0, 0, {});
    index = r.pairs.Add(std::move(pair));
  }
  op(r.pairs[index].Value);
}
}  // namespace

void TXErrorData::Init(int32_t code, int32_t detail, const std::string& text) {
  Code = code;
  Detail = detail;
  Text = text;
  Options = {};
}

void TXErrorData::Clear() {
  Set(0, 0, {}, false);
}

void TXErrorData::Set(int32_t code, int32_t detail, const std::string& text, bool raise) {
  Code = code;
  Detail = detail;
  Text = text;
  if (raise) throw EXError(Code);
}

void TXErrorData::SetIfNone(int32_t code, int32_t detail, const std::string& text, bool raise) {
  // An existing failure wins: the new values are stored only when no code is recorded, but raise
  // still throws with whatever code is there.
  if (Code == 0) {
    Code = code;
    Detail = detail;
    Text = text;
  }
  if (raise) throw EXError(Code);
}

void TXErrorData::Raise() {
  if (Code == 0) Code = XErr::Unspecified;
  throw EXError(Code);
}

void TXErrorData::Report(bool ok, int32_t code, int32_t detail, const std::string& text,
                         bool raise) {
  if (ok)
    Clear();
  else
    Set(code, detail, text, raise);
}

void TXErrorData::ReportIfNone(bool ok, int32_t code, int32_t detail, const std::string& text,
                               bool raise) {
  // On success nothing changes, unlike Report, which clears the record.
  if (!ok) SetIfNone(code, detail, text, raise);
}

void TXErrorData::CheckRaise() {
  if (Code == 0) return;
  Options.SeenCodes |= CodeBit(Code);
  // Bit 0 of RaiseCodes means raise for any code; otherwise only codes whose bit is set raise,
  // e.g. RaiseCodes 1 << 30 raises for code 30 but not for 31.
  if ((Options.RaiseCodes & 1u) || (Options.RaiseCodes & CodeBit(Code))) Raise();
}

void ClearError() {
  WithRecord([](TXErrorData& e) { e.Clear(); });
}

void SetError(int32_t code, int32_t detail, const std::string& text, bool raise) {
  WithRecord([&](TXErrorData& e) { e.Set(code, detail, text, raise); });
}

void SetErrorIfNone(int32_t code, int32_t detail, const std::string& text, bool raise) {
  WithRecord([&](TXErrorData& e) { e.SetIfNone(code, detail, text, raise); });
}

void ReportError(bool ok, int32_t code, int32_t detail, const std::string& text, bool raise) {
  WithRecord([&](TXErrorData& e) { e.Report(ok, code, detail, text, raise); });
}

void ReportErrorIfNone(bool ok, int32_t code, int32_t detail, const std::string& text, bool raise) {
  WithRecord([&](TXErrorData& e) { e.ReportIfNone(ok, code, detail, text, raise); });
}

void RaiseError() {
  WithRecord([](TXErrorData& e) { e.Raise(); });
}

void CheckRaiseError() {
  WithRecord([](TXErrorData& e) { e.CheckRaise(); });
}

int32_t GetErrorCode() {
  // Starts at Unspecified so that a closed channel answers 3.
  int32_t code = XErr::Unspecified;
  WithRecord([&](TXErrorData& e) { code = e.Code; });
  return code;
}

std::string GetErrorText() {
  std::string text;
  WithRecord([&](TXErrorData& e) { text = e.Text; });
  return text;
}

int32_t GetErrorDetail() {
  int32_t detail = 0;
  WithRecord([&](TXErrorData& e) { detail = e.Detail; });
  return detail;
}

TXErrorData GetErrorData() {
  TXErrorData data;
  data.Code = XErr::Unspecified;
  WithRecord([&](TXErrorData& e) { data = e; });
  return data;
}

void CloseErrorChannel(int pauseMs) {
  gClosed.store(true, std::memory_order_release);
  // The pause gives operations that passed the closed check before the store time to finish before
  // the records are cleared.
  if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  ErrorRegistry& r = Registry();
  r.monitor.Enter();
  r.pairs.Clear();
  r.monitor.Leave();
}

void OpenErrorChannel() {
  gClosed.store(false, std::memory_order_release);
}

bool ErrorChannelClosed() {
  return gClosed.load(std::memory_order_acquire);
}

int ErrorRegistryCount() {
  ErrorRegistry& r = Registry();
  r.monitor.Enter();
  int n = r.pairs.Count();
  r.monitor.Leave();
  return n;
}
