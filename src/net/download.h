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
//   else    Load(d.Data);                               // a file stream, shared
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
//   4. receives ADDRESS into a private file without a name (platform/tempfiles.h: O_TMPFILE
//      in the 0700 folder $XDG_CACHE_HOME/tervik; the named files a killed run of
//      the fallback left there are removed first), hashing it as it arrives, with the progress
//      receiver (thousandths of the whole file, from the transport); a status that is not 2xx
//      is refused. The file may hold no more than the budget's remaining bytes (an announced
//      length beyond it fails before anything is received) and is charged to it once verified.
//      Without a budget of the caller's, one of TXDownloadBudget::DefaultLimit() bounds it;
//   5. a transfer that is cut (the connection ends or is reset, the body is short of its
//      length, the rate rule or the deadline stops it, the server cannot be reached, a 5xx
//      status) is tried again up to Retries times (DownloadRetries(), 3), after a back-off of
//      RetryDelayMs() doubled each time (1 s, 2 s, 4 s), each with its jitter (up to half of it
//      more, net/busy.h): with "Range: bytes=N-" from the bytes
//      already in the file and "If-Range" with the first reply's strong ETag, else its
//      Last-Modified; without either, or when the server answers 200 instead of 206 (ranges
//      not supported, or the file changed), the file is emptied and received again from zero.
//      Each try is a "request" event with its range; each retry a "download" event and a call
//      of OnRetry (on the downloading thread: the window shows "Retrying (2 of 3)...");
//      A busy server (503 or 429 with Retry-After, of the signature or the file) is waited out
//      as net/busy.h says, without spending a retry: the same request is made again, up to
//      five minutes of waiting in all; then it fails as a status that is not 2xx;
//   6. verifies the signature over the whole file: the BLAKE2b-512 computed while it arrived.
//      Only prehashed ("ED") signatures are taken: a legacy ("Ed") one is refused in step 2.
// Any failure answers no data, a Fault saying which kind of failure it was, a Cause when it is
// one a person can act on (net/netcause.h), and a text "The download of ADDRESS failed: REASON"
// for the log and the page ("... (gave up after 3
// retries)" when the tries ran out); the file is gone with it. Each call reports one
// "download" event (framework/eventlog.h) of its outcome: the address (LoggableAddress), and
// the bytes and the signing key's id or the reason of the failure. Nothing is run or installed;
// nothing reads the file before it is verified, and it has no name, so nothing of it is left
// once the last holder of Data lets go, however the program ends.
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

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/objects.h"
#include "net/http.h"
#include "net/manifest.h"
#include "net/signature.h"

class TStream;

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

  // Adds a key learned from a verified release manifest (next_keys); a key whose id is taken
  // by another key is passed over.
  void Add(const TXSigningPublicKey& Key);

  // The key with this id, or null.
  const TXSigningPublicKey* Find(const TXKeyId& Id) const;
  const std::vector<TXSigningPublicKey>& Keys() const { return keys_; }
  bool Empty() const { return keys_.empty(); }

 private:
  std::vector<TXSigningPublicKey> keys_;
};

// The bytes that the packages of one run of downloads may hold together (in their files).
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
  static constexpr int kDefaultRetries = 3;
  IQvProgressReceiver* Progress = nullptr;    // the body's progress in thousandths
  TXDownloadBudget* Budget = nullptr;         // null: one of TXDownloadBudget::DefaultLimit()
  const std::atomic<bool>* Cancel = nullptr;  // true ends the transfers soon, as a failure
  int Retries = -1;                           // < 0: DownloadRetries()
  // Called (on the downloading thread) before the back-off of retry Try of Of.
  std::function<void(int Try, int Of)> OnRetry = nullptr;
};

// How often a cut transfer is tried again (process-wide, any thread): kDefaultRetries unless
// set; 0 tries once. A negative value restores the default.
void SetDownloadRetries(int Retries);
int DownloadRetries();

// The back-off before the first retry; each further one waits twice as long as the one before
// (1 s, 2 s, 4 s by default). Process-wide; <= 0 returns to the environment variable
// kRetryDelayVariable (milliseconds, 1 to 60000), else kDefaultRetryDelayMs.
inline constexpr int64_t kDefaultRetryDelayMs = 1000;
inline constexpr const char* kRetryDelayVariable = "TERVIK_RETRY_DELAY_MS";
void SetRetryDelayMs(int64_t Ms);
int64_t RetryDelayMs();

// Why a download failed: the caller tells a server that cannot deliver from one that delivers
// something it must not use.
enum class TXDownloadFault {
  None,
  Address,    // refused before any request: not https (nor http when allowed), or no keys
  Transfer,   // the connection, TLS, a time-out, a status other than 2xx, a cut body
  TooLarge,   // the body exceeds its limit or the budget
  Signature,  // no signature, an untrusted key, bytes or comment not matching, another name
  Cancelled,  // Cancel became true
  Release,    // not what the release manifest lists (name, size, hash), or a manifest refused
};

// A short name of the kind for logs and tests ("signature", "transfer", ...).
const char* DownloadFaultName(TXDownloadFault Fault);

struct TXDownload {
  // The verified bytes (position 0): a file without a name, private to this process, that goes
  // when the last holder lets go; null on failure.
  std::shared_ptr<TStream> Data;
  int64_t Size = 0;            // of Data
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

// ---------------------------------------------------------------------------------------------
// Releases signed as a whole (net/manifest.h).
//
// DownloadManifest fetches ADDRESS.minisig and then ADDRESS (at most kMaxManifestBytes) and
// answers the manifest when the signature is prehashed ("ED"), by a key of Keys that is not in
// Revoked, names the file of the address in its trusted comment, and verifies over the text;
// and the text reads as a manifest. Given the manifest accepted before (Known), it fetches
// ADDRESS first and, when its bytes are the same, checks the remembered signature by the same
// rules instead of fetching it again (a check for updates with nothing new is then one request
// of the manifest); other bytes, or a remembered signature that fails today's rules, fetch the
// signature. Whether the manifest fits this setup (product, expiry,
// sequence, setup version) is the caller's rule (wizard/release.h).
//
// DownloadListed fetches a file that a verified manifest lists, without a signature of its own:
// the address's last segment must be the listed name; the body is received as DownloadVerified
// receives it (private file, retries, ranges, budget) but ends at the listed size (a longer
// body is cut there and never received further), and must then have exactly the listed size
// and BLAKE2b-512. A refusal is Fault Release, naming the rule and the file.
//
// DownloadVerified, and so every per-file download, refuses the legacy "Ed" algorithm: its
// algorithm bytes are covered by no signature, so a prehashed signature could be passed off as
// a legacy one over a file holding the hash.

// A manifest accepted before, remembered by its text's BLAKE2b-512 and its signature file.
struct TXKnownManifest {
  std::array<uint8_t, 64> Hash{};
  std::string Signature;
  explicit operator bool() const { return !Signature.empty(); }
};

struct TXManifestDownload {
  bool Ok = false;
  TXReleaseManifest Manifest;
  TXKnownManifest Known;  // of the manifest answered: to remember once it is accepted
  std::string KeyId;  // of the key that signed it
  TXDownloadFault Fault = TXDownloadFault::None;
  std::string Failure;  // "The release manifest ADDRESS is refused: REASON"
  TXNetCause Cause;
  explicit operator bool() const { return Ok; }
};

TXManifestDownload DownloadManifest(const std::string& Url, const TXTrustedKeys& Keys,
                                    const std::vector<TXKeyId>& Revoked,
                                    const std::atomic<bool>* Cancel = nullptr,
                                    const TXKnownManifest* Known = nullptr);

TXDownload DownloadListed(const std::string& Url, const TXReleaseFile& File,
                          const TXDownloadOptions& Options = {});
