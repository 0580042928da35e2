//===- net/download.h - Verified downloads of setup programs and packages -*- C++ -*-===//
//
// Code fetched from an address (a newer setup program, an install package) is accepted only
// with a valid detached signature (net/signature.h) at the same address plus ".minisig", made
// by one of the trusted keys. One call does the whole job:
//
//   TXTrustedKeys keys;
//   if (!TXTrustedKeys::LoadSettings(trustKeyFiles, &keys, &error)) ...  // at start-up
//   auto budget = MakeRef<TXDownloadBudget>();          // one per run of downloads
//   TXDownload d = DownloadVerified(url, keys, {.Progress = receiver, .Budget = budget.Get()});
//   if (!d) log(d.Failure);                             // names the address and the reason
//   else    Load(d.Data.get());
//
// DownloadVerified, in this order:
//   1. refuses an address that is not https (http too when AllowHttp() is set, for development;
//      never any other scheme), and one without keys to check against, before any request;
//   2. fetches ADDRESS.minisig (at most kMaxSignatureBytes), refuses a reply whose status is
//      not 2xx, reads it, and finds the trusted key with the signature's key id;
//   3. verifies the trusted comment's global signature and binds the signature to the address:
//      the comment's field "file:NAME" (minisign's default comment
//      "timestamp:T<TAB>file:NAME<TAB>hashed") must equal the address's last path segment,
//      percent-decoded (SignedFileName of net/signature.h, AddressFileName). A comment without a
//      file name, or with another one, is refused like a bad signature, before the body is
//      fetched: a signed file served under another file's name (an old package as a new one, an
//      old setup as the setup) is never used;
//   4. fetches ADDRESS with the progress receiver (thousandths of the body, from the
//      transport), refuses a status that is not 2xx; the body may use no more than the budget's
//      remaining bytes (an announced length beyond it fails before memory is reserved for it;
//      this limit replaces the transport's BodyLimit) and is charged to it once verified.
//      Without a budget of the caller's, one of TXDownloadBudget::DefaultLimit() bounds it;
//   5. verifies the signature over the body.
// Any failure answers no data, a Fault saying which kind of failure it was, a Cause when it is
// one a person can act on (net/netcause.h), and a text "The download of ADDRESS failed: REASON"
// for the log; the bytes received are freed. Each call reports one "download" event (framework/eventlog.h): the address
// (LoggableAddress), and the bytes and the signing key's id or the reason of the failure.
// Nothing is run, installed or kept on disk.
//
// Trusted keys are a product setting and come from exactly three places: the release keys
// compiled into the program (the CMake cache variable TERVIK_RELEASE_KEYS names minisign public
// key files; none by default), the files the program was given with --trust-key FILE, and the
// files of the environment variable TERVIK_TRUST_KEYS (separated by ":"). A key that cannot be
// read fails the load: the program must not start with fewer keys than it was told to trust.
//
// Threads: DownloadVerified runs wholly on the calling thread (a background task of the
// download workflow, or the unattended mode's own thread) and may run on several threads at
// once; the receiver is invoked on that thread. TXTrustedKeys is immutable once loaded and may
// be read from any thread. A budget is counted atomically and shared by the downloads of one
// run. Ownership: the caller owns the answered data and keeps the keys and the budget alive
// for the call. Failure: nothing throws (but std::bad_alloc of the text itself).
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/objects.h"
#include "net/http.h"
#include "net/signature.h"

class TMemoryStream;

class TXTrustedKeys {
 public:
  static constexpr const char* kVariable = "TERVIK_TRUST_KEYS";

  // Where keys come from, each the text of a minisign public key file or a file name.
  struct TSources {
    std::vector<std::string> ReleaseKeys;  // texts
    std::vector<std::string> KeyFiles;     // --trust-key
    std::string VariableValue;             // TERVIK_TRUST_KEYS: files separated by ":"
  };

  // Replaces *Keys by the keys of Sources. Answers false (and leaves *Keys alone) when a text
  // or a file cannot be read as a public key, or when two different keys share one key id.
  static bool Load(const TSources& Sources, TXTrustedKeys* Keys, std::string* Error);
  // The program's setting: the compiled-in release keys, KeyFiles and TERVIK_TRUST_KEYS.
  static bool LoadSettings(const std::vector<std::string>& KeyFiles, TXTrustedKeys* Keys,
                           std::string* Error);
  // The texts of the release keys compiled into the program.
  static const std::vector<std::string>& ReleaseKeys();

  // The key with this id, or null.
  const TXSigningPublicKey* Find(const TXKeyId& Id) const;
  const std::vector<TXSigningPublicKey>& Keys() const { return keys_; }
  bool Empty() const { return keys_.empty(); }

 private:
  std::vector<TXSigningPublicKey> keys_;
};

// The memory that the packages of one run of downloads may hold together.
class TXDownloadBudget : public TXManagedObject {
  X_CLASS(TXDownloadBudget, TXManagedObject)
 public:
  static constexpr int64_t kDefaultLimit = int64_t{2} << 30;
  // The process-wide setting new budgets start from (any thread); <= 0 restores the default.
  static void SetDefaultLimit(int64_t Bytes);
  static int64_t DefaultLimit();

  explicit TXDownloadBudget(int64_t Limit = 0);  // 0: DefaultLimit()
  int64_t Limit() const { return limit_; }
  int64_t Used() const { return used_.load(std::memory_order_acquire); }
  int64_t Remaining() const { return limit_ - Used(); }
  // Adds Bytes to the use when they fit; answers false, changing nothing, when not.
  bool Charge(int64_t Bytes);
  // Gives Bytes back (a package the caller has let go of).
  void Release(int64_t Bytes);

 private:
  const int64_t limit_;
  std::atomic<int64_t> used_{0};
};

struct TXDownloadOptions {
  IQvProgressReceiver* Progress = nullptr;    // the body's progress in thousandths
  TXDownloadBudget* Budget = nullptr;         // null: only the transport's body limit
  const std::atomic<bool>* Cancel = nullptr;  // true ends the transfers soon, as a failure
};

// Why a download failed: the caller tells a server that cannot deliver from one that delivers
// something it must not use.
enum class TXDownloadFault {
  None,
  Address,    // refused before any request: not https (nor http when allowed), or no keys
  Transfer,   // the connection, TLS, a time-out, a status other than 2xx, a cut body
  TooLarge,   // the body exceeds its limit or the budget
  Signature,  // no signature, an untrusted key, bytes or comment not matching, another name
  Cancelled,  // Cancel became true
};

// A short name of the kind for logs and tests ("signature", "transfer", ...).
const char* DownloadFaultName(TXDownloadFault Fault);

struct TXDownload {
  TXOwn<TMemoryStream> Data;   // the verified bytes (position 0); null on failure
  TXDownloadFault Fault = TXDownloadFault::None;
  std::string Failure;         // "" on success
  std::string KeyId;           // of the key that signed the data
  std::string TrustedComment;  // of the accepted signature
  bool Cancelled = false;      // failed because Cancel became true
  // Of a failure, when it is one a person can act on: the transport's (net/netcause.h), no
  // trusted key at all (NoKeys), a key that is not trusted (UntrustedKey), a signature that is
  // missing or does not hold for this file (NoSignature), a status that is not 2xx
  // (ServerStatus). Its Address is always Url's, also when the signature's transfer failed.
  TXNetCause Cause;
  explicit operator bool() const { return Data != nullptr; }
};

inline constexpr int64_t kMaxSignatureBytes = 16 * 1024;
inline constexpr const char* kSignatureSuffix = ".minisig";

// Whether http addresses are downloaded too (process-wide, any thread; false by default). The
// setup program sets it for --allow-http only, a development aid: without it a package, search
// script or setup program is fetched over https alone.
void SetAllowHttp(bool Allow);
bool AllowHttp();

// The last segment of an address's path (query and fragment left out), percent-decoded; "" for
// an address whose path ends in "/".
std::string AddressFileName(const std::string& Url);

TXDownload DownloadVerified(const std::string& Url, const TXTrustedKeys& Keys,
                            const TXDownloadOptions& Options = {});
