//===- net/http.h - The HTTP transport: one GET or form POST per call -*- C++ -*-===//
//
// TQvHTTP is the one place where the setup program talks HTTP. Two class-level operations:
//
//   TQvReply reply = TQvHTTP::Fetch(url, options);        // body, status, or the fault
//   auto script = TQvHTTP::Get(url, receiver);            // memory stream, or null on a fault
//   TXTask<std::string> f = TQvHTTP::Post(url, lines, receiver);  // already settled
//
// Fetch reads one address into memory and answers the final status (after redirects) beside
// the body, so that a caller can refuse a reply that is not 2xx; per-request options give a
// body limit of its own (the downloads' memory budget) and a cancel flag. Get is Fetch without
// options that answers only the body: the status code is not examined (a 404 page is data).
// A busy server's reply to Post (503 or 429 with Retry-After) is waited out and the form posted
// again (net/busy.h); Fetch and Execute answer such a reply as it is, with its Retry-After.
// Post sends name=value lines as an HTML form (UTF-8, application/x-www-form-urlencoded;
// a line without "=" or starting with "=" is skipped) and parses the answer as an enveloped
// reply (TXReplyFiler): the task (tasks/task.h) holds the payload as its std::string value (code
// 1; code 2 gives an empty one), or a failure with the text "HTTP" for every failure. The task
// is settled when Post returns, so Wait() answers at once.
//
// Progress: the receiver's Invoke gets the transfer's progress in thousandths on every piece of
// body received: round-half-even(received / announced length * 1000), never below the highest
// value reported so far and never below 10 (LastPerMille starts there). A reply without a
// content length reports nothing.
//
// Client settings (libcurl), the same for every request:
//   trust        peer certificates and host names are always verified, against the system's
//                trust store plus, when set, one extra CA file (PEM, one or more certificates):
//                SetCAFile(path) for the process, else the environment variable TERVIK_CA_FILE.
//                An extra CA file that cannot be read makes every request fail.
//   protocols    http and https only; redirects are followed up to kMaxRedirects, and never
//                from an https address to any other scheme (such a redirect fails the request).
//   time-outs    kConnectTimeoutSeconds to connect; a transfer slower than MinimumRate()
//                (kMinimumRate, 1 KiB a second) over a window of ReceiveTimeout() seconds
//                (kReceiveTimeoutSeconds) fails, so a trickle cannot hold it open; and every
//                transfer has a deadline derived from its size: TransferDeadlineSeconds of
//                the announced length, a base time plus the size at kDeadlineRate; a reply
//                without a length has a deadline of its own, UnsizedDeadlineSeconds
//                (kUnsizedDeadlineSeconds, ten minutes), not one derived from the body limit
//                (which would give hours).
//   body limit   a reply body larger than BodyLimit() (1 GiB unless SetBodyLimit; the
//                description's reply of Post kReplyLimit, 1 MiB) fails the request as soon as it
//                is announced or received, so an endless body cannot take all memory; so does a
//                body longer than its announced length. With an announced length one block of
//                that size is reserved (after the check) and the body is received straight into
//                it (no copy grows with the body); memory backs the block only a little ahead of
//                the bytes received, so an announced length costs nothing before its bytes come.
//   abort        a request fails when QvFuture::AbortRequested() holds (the program is ending):
//                checked before it starts and at least once a second while it runs.
//   user agent   every request says "Install/VERSION (Linux; x86_64)", VERSION the setup's own
//                (SetUserAgentVersion; "0" until the program sets it), so a server's log tells
//                the setups apart.
//   otherwise    the library's defaults (no accepted encodings, the proxy from the
//                environment); requests carry no other headers of the program's own.
//
// Offline: while an offline copy is in use (net/source.h, UseOfflineCopy) no request reaches the
// network: Post answers the copy's description for the form's "ver", and Execute reads the file
// the address names from the copy, with the same callbacks and progress as a reply.
//
// Events: every Fetch and Post reports one "request" event (framework/eventlog.h) when it is
// over: method, LoggableAddress, the final status, the body's bytes and the time taken, or the
// fault.
//
// Ownership: the caller owns the stream Get answers (position at the end of the data) and
// holds the future of Post. A TQvHTTP owns its client while it lives, then leaves it to the
// next one (up to four idle clients are kept, with their open connections and the trust store
// they have read, for as long as the extra CA file stays the same; a client whose last transfer
// failed is not used again); the receiver is held by
// reference count for the request. Threads: each call runs wholly on the calling thread (a
// background task in the setup program; no main-thread dispatch is needed); requests share no
// state but the idle clients and the process-wide settings, which any thread may read and set. The
// receiver is invoked on the calling thread. Failure: nothing throws out of Get or Post (but for
// std::bad_alloc from the task itself); LastFaultText() describes the calling thread's last failed
// request, and LastFaultCause() (like TQvReply::Cause) classifies it: a certificate that is not
// trusted, a name that does not resolve, a refused connection (libcurl's result), a reply status
// that is not 2xx (Post).
//===----------------------------------------------------------------------===//
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/objects.h"
#include "net/netcause.h"
#include "tasks/future.h"
#include "tasks/task.h"

class TMemoryStream;
class TStrings;
class TXOfflineCopy;

// Receives a transfer's progress in thousandths, on the transfer's thread.
class IQvProgressReceiver : public virtual IInterface {
 public:
  virtual void Invoke(int32_t PerMille) = 0;
};

// A receiver over a function, counted atomically.
class TQvProgressProc : public TXManagedObject, public virtual IQvProgressReceiver {
  X_CLASS(TQvProgressProc, TXManagedObject)
 public:
  explicit TQvProgressProc(std::function<void(int32_t)> Proc)
      : TXManagedObject(2), proc_(std::move(Proc)) {}
  void Invoke(int32_t PerMille) override {
    if (proc_) proc_(PerMille);
  }

 private:
  std::function<void(int32_t)> proc_;
};

inline TXRef<IQvProgressReceiver> MakeProgressReceiver(std::function<void(int32_t)> Proc) {
  return TXRef<IQvProgressReceiver>(MakeRef<TQvProgressProc>(std::move(Proc)).Get());
}

// The lines as form content: names and values split at the first "=", each byte of them
// percent-encoded but for ASCII letters, digits and "*-._", a space as "+", pairs joined by
// "&". Lines without a name are skipped.
std::string EncodeFormLines(const TStrings& Lines);

// The scheme of an absolute address in lower case ("https"), or "" when it is not one.
std::string UrlScheme(const std::string& Url);

// The address as the install log may show it: scheme, host, port and path; a user name or
// password before the host is dropped, and a query or fragment becomes "?..." (they may carry
// tokens). Text that is no absolute address is shown up to its first "?" or "#".
std::string LoggableAddress(const std::string& Url);

// What one Fetch may use besides the address. Nothing is owned.
struct TQvRequestOptions {
  IQvProgressReceiver* Progress = nullptr;
  int64_t BodyLimit = 0;                      // > 0: this request's limit instead of BodyLimit()
  const std::atomic<bool>* Cancel = nullptr;  // when it becomes true the request fails soon
  // Sees each piece of the body once it is stored, in order, on the calling thread: Stored
  // points at the piece inside the body's block. With Stable the block was reserved for an
  // announced length and keeps its address until OnEnd; otherwise Stored is valid during the
  // call only (the block may move as the body grows). Pieces of a reply that later fails may
  // have been seen.
  std::function<void(const uint8_t* Stored, size_t Size, bool Stable)> OnData;
  // Called once when the transfer is over, successful or not, before a failed body is freed:
  // whoever still reads the stored pieces must stop there.
  std::function<void()> OnEnd;
};

// The outcome of a Fetch: Body is null exactly when Fault says why.
struct TQvReply {
  TXOwn<TMemoryStream> Body;  // position at the end of the data
  long Status = 0;            // the last reply's HTTP status; 0 when none was received
  std::string RetryAfter;     // the last reply's Retry-After header, "" when none
  std::string Fault;
  bool OverLimit = false;  // failed because the body is larger than the limit
  bool Cancelled = false;  // failed because Cancel became true
  TXNetCause Cause;        // of a failed request, when it is one a person can act on
};

class TQvHTTP : public TObject {
  X_CLASS(TQvHTTP, TObject)
 public:
  static constexpr int kMaxRedirects = 5;
  static constexpr long kConnectTimeoutSeconds = 60;
  static constexpr long kReceiveTimeoutSeconds = 30;
  static constexpr long kMinimumRate = 1024;        // bytes a second over the receive window
  static constexpr long kDeadlineBaseSeconds = 60;  // every transfer's deadline: this base
  static constexpr long kDeadlineRate = 16 * 1024;  // plus its size at this rate
  static constexpr long kUnsizedDeadlineSeconds = 10 * 60;  // a reply without a length
  static constexpr int64_t kDefaultBodyLimit = int64_t{1} << 30;
  static constexpr int64_t kReplyLimit = int64_t{1} << 20;  // the description's reply (Post)
  static constexpr const char* kCAFileVariable = "TERVIK_CA_FILE";

  TQvHTTP();
  ~TQvHTTP() override;

  // The whole body at Url with the reply's status, or the fault. Never throws.
  static TQvReply Fetch(const std::string& Url, const TQvRequestOptions& Options = {});
  // The whole body at Url in a new memory stream, whatever the status; null on any fault
  // (including an empty or malformed address).
  static TXOwn<TMemoryStream> Get(const std::string& Url, IQvProgressReceiver* Progress = nullptr);
  // Posts Lines as a form and answers a settled task: the reply's payload, or the failure
  // "HTTP" (LastFaultText says why).
  static TXTask<std::string> Post(const std::string& Url, const TStrings* Lines,
                                  IQvProgressReceiver* Progress = nullptr);

  // The client's receive-data event: ContentLength 0 (or below) means none was announced.
  void ReceiveData(int64_t ContentLength, int64_t ReadCount);

  // One request on this client. Body receives the reply body; FormContent, when not null, is
  // posted with the form content type. Answers false on a fault (FaultText tells which).
  bool Execute(const std::string& Url, const std::string* FormContent, TMemoryStream* Body);
  const std::string& FaultText() const { return faultText_; }
  long ResponseCode() const;  // of the last reply received by Execute, 0 for none

  // Per-request settings that Execute applies (Fetch sets them from its options).
  int64_t RequestBodyLimit = 0;  // > 0 overrides BodyLimit()
  const std::atomic<bool>* Cancel = nullptr;
  std::function<void(const uint8_t* Stored, size_t Size, bool Stable)> OnData;
  bool OverLimit = false;  // the last Execute failed at the body limit
  bool Cancelled = false;  // the last Execute was cancelled
  TXNetCause Cause;        // of the last Execute's failure (net/netcause.h); None otherwise
  // Resuming: with RangeFrom > 0 the request asks for the body from that byte on ("Range:
  // bytes=N-"), sent with "If-Range: IfRange" when IfRange is not empty.
  int64_t RangeFrom = 0;
  std::string IfRange;
  // A part of a file: with RangeTo >= 0 the request asks for bytes RangeFrom..RangeTo
  // ("Range: bytes=N-M", also from byte 0); a server without ranges answers 200 and the whole.
  int64_t RangeTo = -1;
  // When set, the body of a 2xx reply goes to Sink instead of into Execute's Body (which may
  // then be null), piece by piece in order, on the calling thread; the body of a reply of any
  // other status is dropped. A false answer fails the transfer (the sink's text in *Why).
  std::function<bool(const uint8_t* Data, size_t Size, std::string* Why)> Sink;
  // Called once before the first piece of a 2xx body reaches Sink: the status, the byte the
  // body starts at (the first byte of Content-Range for 206, else 0) and the length of the
  // whole (Content-Range's total for 206, the announced length otherwise; 0 when unknown). A
  // false answer fails the transfer (the reason in *Why).
  std::function<bool(long Status, int64_t Start, int64_t Total, std::string* Why)> OnBodyStart;
  // Of the last Execute: the final reply's validators ("" when it sent none), the body bytes
  // received (of a 2xx reply), and whether it failed in a way that another try may mend (the
  // connection cut, reset or stalled, the body short of its length, a deadline, a 5xx status
  // with Sink set, a server that could not be reached).
  std::string ReplyETag;
  std::string ReplyLastModified;
  std::string ReplyRetryAfter;  // a busy server's Retry-After (net/busy.h), "" when none
  int64_t Received = 0;
  bool Retryable = false;

  // Closes the clients kept for later requests, and with them their connections (a server
  // that is to stop need not wait for them, nor the server of packages that are all in).
  static void CloseIdleClients();

  // Process-wide settings (any thread). SetCAFile overrides TERVIK_CA_FILE; "" means none
  // (the variable is then not read either); ResetCAFile returns to the variable.
  static void SetCAFile(const std::string& Path);
  // The version in the User-Agent; UserAgent answers the whole header value.
  static void SetUserAgentVersion(const std::string& Version);
  static std::string UserAgent();
  static void ResetCAFile();
  static std::string CAFile();              // the extra CA file in effect, "" for none
  static void SetBodyLimit(int64_t Bytes);  // <= 0 restores the default
  static int64_t BodyLimit();
  static void SetReceiveTimeout(long Seconds);  // <= 0 restores kReceiveTimeoutSeconds
  static long ReceiveTimeout();
  static void SetMinimumRate(long BytesPerSecond);  // <= 0 restores kMinimumRate
  static long MinimumRate();
  // <= 0 restores kDeadlineBaseSeconds, kDeadlineRate.
  static void SetTransferDeadline(long BaseSeconds, long BytesPerSecond);
  // The deadline of a transfer of Size bytes; a Size below 0 (no length announced) gets
  // UnsizedDeadlineSeconds().
  static int64_t TransferDeadlineSeconds(int64_t Size);
  static void SetUnsizedDeadline(long Seconds);  // <= 0 restores kUnsizedDeadlineSeconds
  static int64_t UnsizedDeadlineSeconds();
  // Why the calling thread's last Get or Post failed; "" after a success.
  static std::string LastFaultText();
  // The cause of that failure (net/netcause.h), when it is one a person can act on.
  static TXNetCause LastFaultCause();

  CURL* Client = nullptr;  // libcurl's easy handle, owned (kept for later requests when done)
  int32_t LastPerMille = 10;
  TXRef<IQvProgressReceiver> Progress;

 private:
  struct TTransfer;
  struct TCurlList;
  static size_t WriteBody(char* data, size_t size, size_t count, void* transfer);
  static size_t ReadHeader(char* data, size_t size, size_t count, void* transfer);
  static size_t WriteToSink(TTransfer* transfer, const uint8_t* data, size_t size);
  static void CaptureHeader(TTransfer* transfer, std::string_view line);
  static int CheckCancel(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // Execute's GET while an offline copy is in use (net/source.h): no connection is made.
  bool ExecuteOffline(const TXOfflineCopy& Copy, const std::string& Url, TMemoryStream* Body);
  // The steps of a transfer: a client fit for CaFile (a fresh one after another CA file or a
  // failed transfer), the request's settings and headers, and the fault text, cause and whether
  // it may be tried again when it failed. False (with the fault text) when a step cannot be done.
  bool ReadyClient(const std::string& CaFile);
  bool SetRequest(const std::string& Url, const std::string* FormContent, const std::string& CaFile,
                  TTransfer& Transfer, char* ErrorBuffer, TCurlList& Headers);
  void SayWhyItFailed(int Code, const std::string& Url, const std::string& CaFile,
                      const TTransfer& Transfer, const char* ErrorBuffer);

  std::string faultText_;
  std::string clientCAFile_;  // the extra CA file Client's connections were set up under
  bool clientClean_ = true;   // Client's last transfer (if any) succeeded
  long offlineStatus_ = -1;   // the status of the last Execute from an offline copy; -1: none
};
