//===- framework/errors.h - Error records and the error channel -*- C++ -*-===//
//
// Failures travel as numbers. An operation that fails records a code, a detail number and a
// text in an error record (TXErrorData) and answers false; when its caller asked for it, it
// also raises EXError, whose message is the code in decimal.
//
// The error channel (ClearError, SetError, ... GetErrorText) works on "the calling thread's
// current record". The registry behind it only ever holds the main thread's record, so every
// thread reads and writes that one record: a background task's failure is visible to the main
// thread and vice versa. This sharing is intended; a sequence of channel calls is not atomic.
//
// Threads: every channel operation is atomic by itself (one re-entrant lock, released before a
// raised error leaves the operation). After CloseErrorChannel() writes do nothing,
// GetErrorCode answers 3 and GetErrorText answers empty.
// The usual idiom: ClearError at the start; SetErrorIfNone/SetError for specific failures; a
// guard that catches and answers false; ReportErrorIfNone(ok, generic code) at the end.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Codes recorded by the system.
namespace XErr {
inline constexpr int32_t None = 0;
inline constexpr int32_t NoData = -1;        // not a failure: left out by request / no data
inline constexpr int32_t Cancelled = 1;      // a task was cancelled (worker's own record)
inline constexpr int32_t Unspecified = 3;    // raised with nothing recorded
inline constexpr int32_t FileOpen = 4;       // Detail: system error, Text: system message
inline constexpr int32_t ItemException = 5;  // an install item raised; Text: its display text
inline constexpr int32_t CreateFolder = 20;  // Text: the folder
inline constexpr int32_t WriteFile = 30;     // Text: the path of the file or shortcut
inline constexpr int32_t FileNotFound = 31;  // Text: the file name
inline constexpr int32_t CrcCompute = 40;
inline constexpr int32_t CrcMismatch = 41;  // CRC or signature mismatch
inline constexpr int32_t Version = 42;      // version or identity
inline constexpr int32_t Read = 44;         // container read; loading failed; bad reply status
inline constexpr int32_t Write = 45;        // container write; saving failed
inline constexpr int32_t Scan = 46;
inline constexpr int32_t NoEndMarker = 47;
inline constexpr int32_t ReplyStatus3 = 1003;
}  // namespace XErr

// The framework's exception: its message is the error code in decimal.
class EXError : public std::runtime_error {
 public:
  explicit EXError(int32_t code) : std::runtime_error(std::to_string(code)), code_(code) {}
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// Two sets of the codes 0..63 (bit n = code n; a code of 64 or more stands for code 3;
// negative codes are in neither). In RaiseCodes bit 0 stands for every code.
struct TXErrorOptions {
  uint64_t RaiseCodes = 0;
  uint64_t SeenCodes = 0;
};

struct TXErrorData {
  int32_t Code = 0;
  int32_t Detail = 0;
  std::string Text;
  TXErrorOptions Options;

  void Init(int32_t code, int32_t detail, const std::string& text);
  void Clear();
  void Set(int32_t code, int32_t detail, const std::string& text, bool raise);
  void SetIfNone(int32_t code, int32_t detail, const std::string& text, bool raise);
  [[noreturn]] void Raise();
  void Report(bool ok, int32_t code, int32_t detail, const std::string& text, bool raise);
  void ReportIfNone(bool ok, int32_t code, int32_t detail, const std::string& text, bool raise);
  void CheckRaise();

  bool operator==(const TXErrorData& o) const {
    return Code == o.Code && Detail == o.Detail && Text == o.Text &&
           Options.RaiseCodes == o.Options.RaiseCodes && Options.SeenCodes == o.Options.SeenCodes;
  }
};

// The error channel: each operation applies to the calling thread's current record.
void ClearError();
void SetError(int32_t code, int32_t detail = 0, const std::string& text = {}, bool raise = false);
void SetErrorIfNone(int32_t code, int32_t detail = 0, const std::string& text = {},
                    bool raise = false);
void ReportError(bool ok, int32_t code, int32_t detail = 0, const std::string& text = {},
                 bool raise = false);
void ReportErrorIfNone(bool ok, int32_t code, int32_t detail = 0, const std::string& text = {},
                       bool raise = false);
void RaiseError();
void CheckRaiseError();
int32_t GetErrorCode();
std::string GetErrorText();
int32_t GetErrorDetail();
TXErrorData GetErrorData();  // a copy of the current record

// Program end: the channel closes, waits pauseMs for operations already under way, then empties
// the registry. OpenErrorChannel makes it usable again (program start; tests).
void CloseErrorChannel(int pauseMs = 100);
void OpenErrorChannel();
bool ErrorChannelClosed();
int ErrorRegistryCount();  // number of records in the registry (1 once used)
