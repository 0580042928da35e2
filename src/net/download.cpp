#include "net/download.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "framework/eventlog.h"
#include "framework/strutil.h"
#include "net/busy.h"
#include "net/url.h"
#include "persistence/streams.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/tempfiles.h"
#include "tasks/future.h"

X_CLASS_IMPL(TXDownloadBudget);

namespace {

constexpr int64_t kMiB = 1024 * 1024;

std::atomic<int64_t> defaultBudget{TXDownloadBudget::kDefaultLimit};
std::atomic<bool> allowHttp{false};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadKeyFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the trusted key file \"" + path + "\" cannot be read";
    return false;
  }
  // A key file is two short lines; anything far longer is not one.
  constexpr size_t kMaxKeyFile = 4096;
  text->assign(kMaxKeyFile + 1, '\0');
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<size_t>(in.gcount()));
  if (text->size() > kMaxKeyFile) {
    *error = "the trusted key file \"" + path + "\" is too large to be a public key";
    return false;
  }
  return true;
}

std::string MiBText(int64_t bytes) {
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

// The reason a reply is not data: a fault of the transfer or a status other than 2xx.
std::string ReplyProblem(const TQvReply& reply) {
  if (!reply.Body) return reply.Fault;
  if (reply.Status < 200 || reply.Status > 299)
    return "the server answered HTTP status " + std::to_string(reply.Status);
  return {};
}

// A download's file: the bytes appended as they arrive and their BLAKE2b-512. The receiving
// thread only gathers the pieces into blocks; two workers take each full block in turn, one
// writing it to the file and one hashing it, so that neither the writing (the file's pages are
// new memory) nor the hashing holds up the transfer. A block is gathered again once both are
// done with it.
class TBodyFile {
 public:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  static constexpr uint64_t kBlocks = 8;
  // A block is written in pieces of this size. A larger write makes the file system take large
  // folios for the new pages, which come from the big free blocks of memory; a virtual machine's
  // host may have taken those back, and touching them again costs the host's faults (measured:
  // whole 1 MiB writes of a download up to 15 times slower, intermittently), while pieces of
  // this size are served from memory freed recently.
  static constexpr size_t kWritePiece = size_t{128} << 10;

  explicit TBodyFile(platform::FileHandle fd) : fd_(fd) {}
  ~TBodyFile() {
    {
      std::lock_guard lock(guard_);
      stop_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
  }
  TBodyFile(const TBodyFile&) = delete;
  TBodyFile& operator=(const TBodyFile&) = delete;

  int64_t Size() const { return size_; }  // the bytes appended, written or not

  bool Append(const uint8_t* data, size_t size, std::string* why) {
    while (size > 0) {
      TBlock& block = blocks_[handed_ % kBlocks];
      if (!block.data) block.data.reset(new uint8_t[kBlockBytes]);
      const size_t n = std::min(size, kBlockBytes - filled_);
      std::memcpy(block.data.get() + filled_, data, n);
      filled_ += n;
      size_ += static_cast<int64_t>(n);
      data += n;
      size -= n;
      if (filled_ == kBlockBytes && !Hand(why)) return false;
    }
    return true;
  }

  // Back to an empty file: the bytes so far are of another reply.
  bool Restart(std::string* why) {
    filled_ = 0;
    if (!Drain(why)) return false;
    platform::FileError error;
    if (!platform::SetFileSize(fd_, 0, &error)) {
      *why = "the download's file cannot be emptied: " + error.Message;
      return false;
    }
    hash_ = TXFileHash();
    size_ = 0;
    return true;
  }

  // Writes what is still gathered and answers the hash of the whole file.
  bool Final(std::array<uint8_t, 64>* hash, std::string* why) {
    if (filled_ > 0 && !Hand(why)) return false;
    if (!Drain(why)) return false;
    *hash = hash_.Final();
    return true;
  }

 private:
  struct TBlock {
    std::unique_ptr<uint8_t[]> data;
    size_t length = 0;
    int64_t at = 0;  // where it goes in the file
  };

  // Hands the gathered block to the workers and waits for the next block to be free.
  bool Hand(std::string* why) {
    TBlock& block = blocks_[handed_ % kBlocks];
    block.length = filled_;
    block.at = size_ - static_cast<int64_t>(filled_);
    filled_ = 0;
    if (!writer_.joinable()) {
      writer_ = std::thread([this] { Work(&written_, [this](const TBlock& b) { Write(b); }); });
      hasher_ = std::thread(
          [this] { Work(&hashed_, [this](const TBlock& b) { hash_.Update(b.data.get(), b.length); }); });
    }
    std::unique_lock lock(guard_);
    ++handed_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return handed_ - std::min(written_, hashed_) < kBlocks; });
    return Healthy(why);
  }

  // Waits until both workers are done with every block handed over.
  bool Drain(std::string* why) {
    std::unique_lock lock(guard_);
    changed_.wait(lock, [this] { return written_ == handed_ && hashed_ == handed_; });
    return Healthy(why);
  }

  bool Healthy(std::string* why) const {
    if (writeFault_.empty()) return true;
    *why = "the download cannot be written to its file: " + writeFault_;
    return false;
  }

  // The writer's part: after a fault the remaining blocks are passed over.
  void Write(const TBlock& b) {
    {
      std::lock_guard lock(guard_);
      if (!writeFault_.empty()) return;
    }
    platform::FileError error;
    bool written = true;
    for (size_t at = 0; written && at < b.length; at += kWritePiece)
      written = platform::WriteFileAt(fd_, static_cast<uint64_t>(b.at) + at, b.data.get() + at,
                                      std::min(kWritePiece, b.length - at), &error);
    if (written) return;
    std::lock_guard lock(guard_);
    writeFault_ = error.Message.empty() ? "the write failed" : error.Message;
  }

  // A worker's loop: each handed block in order, then *Done moves on past it.
  void Work(uint64_t* done, const std::function<void(const TBlock&)>& part) {
    std::unique_lock lock(guard_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || *done < handed_; });
      if (*done == handed_) return;
      const TBlock& block = blocks_[*done % kBlocks];
      lock.unlock();
      part(block);
      lock.lock();
      ++*done;
      changed_.notify_all();
    }
  }

  platform::FileHandle fd_;
  int64_t size_ = 0;    // appended
  size_t filled_ = 0;   // of the block being gathered, blocks_[handed_ % kBlocks]
  TBlock blocks_[kBlocks];
  TXFileHash hash_;  // the hasher's while it runs
  std::mutex guard_;
  std::condition_variable changed_;
  uint64_t handed_ = 0, written_ = 0, hashed_ = 0;  // blocks so far
  std::string writeFault_;
  bool stop_ = false;
  std::thread writer_, hasher_;
};

std::atomic<int> retriesSetting{TXDownloadOptions::kDefaultRetries};
std::atomic<int64_t> retryDelaySetting{0};

}  // namespace

void SetDownloadRetries(int Retries) {
  retriesSetting.store(Retries < 0 ? TXDownloadOptions::kDefaultRetries : Retries);
}

int DownloadRetries() {
  return retriesSetting.load();
}

void SetRetryDelayMs(int64_t Ms) {
  retryDelaySetting.store(Ms > 0 ? Ms : 0);
}

int64_t RetryDelayMs() {
  if (int64_t set = retryDelaySetting.load(); set > 0) return set;
  if (const char* value = std::getenv(kRetryDelayVariable))
    if (std::optional<int64_t> ms = ParseInt64(value); ms && *ms > 0 && *ms <= 60000) return *ms;
  return kDefaultRetryDelayMs;
}

// ---------------------------------------------------------------------------------------------

bool TXTrustedKeys::Load(const TSources& Sources, TXTrustedKeys* Keys, std::string* Error) {
  TXTrustedKeys loaded;
  auto add = [&](const std::string& text, const std::string& origin) {
    TXSigningPublicKey key;
    std::string why;
    if (!ParsePublicKey(text, &key, &why)) {
      *Error = origin + " is not a public key: " + why;
      return false;
    }
    if (const TXSigningPublicKey* known = loaded.Find(key.KeyId)) {
      if (known->Key == key.Key) return true;  // the same key given twice
      *Error = origin + " has the key id " + KeyIdText(key.KeyId) + " of another trusted key";
      return false;
    }
    loaded.keys_.push_back(key);
    return true;
  };
  for (size_t i = 0; i < Sources.ReleaseKeys.size(); ++i)
    if (!add(Sources.ReleaseKeys[i], "release key " + std::to_string(i + 1))) return false;
  std::vector<std::string> files = Sources.KeyFiles;
  std::string_view rest = Sources.VariableValue;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    if (colon != 0) files.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const std::string& file : files) {
    std::string text;
    if (!ReadKeyFile(file, &text, Error)) return false;
    if (!add(text, "the trusted key file \"" + file + "\"")) return false;
  }
  *Keys = std::move(loaded);
  return true;
}

bool TXTrustedKeys::LoadSettings(const std::vector<std::string>& KeyFiles, TXTrustedKeys* Keys,
                                 std::string* Error) {
  TSources sources;
  sources.ReleaseKeys = ReleaseKeys();
  sources.KeyFiles = KeyFiles;
  if (const char* value = std::getenv(kVariable)) sources.VariableValue = value;
  return Load(sources, Keys, Error);
}

void TXTrustedKeys::Add(const TXSigningPublicKey& Key) {
  if (!Find(Key.KeyId)) keys_.push_back(Key);
}

const TXSigningPublicKey* TXTrustedKeys::Find(const TXKeyId& Id) const {
  for (const TXSigningPublicKey& key : keys_)
    if (key.KeyId == Id) return &key;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

void TXDownloadBudget::SetDefaultLimit(int64_t Bytes) {
  defaultBudget.store(Bytes > 0 ? Bytes : kDefaultLimit, std::memory_order_relaxed);
}

int64_t TXDownloadBudget::DefaultLimit() {
  return defaultBudget.load(std::memory_order_relaxed);
}

TXDownloadBudget::TXDownloadBudget(int64_t Limit)
    : TXManagedObject(2), limit_(Limit > 0 ? Limit : DefaultLimit()) {}

bool TXDownloadBudget::Charge(int64_t Bytes) {
  int64_t used = used_.load(std::memory_order_acquire);
  do {
    if (Bytes < 0 || Bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + Bytes, std::memory_order_acq_rel));
  return true;
}

void TXDownloadBudget::Release(int64_t Bytes) {
  if (Bytes > 0) used_.fetch_sub(Bytes, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------

const char* DownloadFaultName(TXDownloadFault Fault) {
  switch (Fault) {
    case TXDownloadFault::None:
      return "none";
    case TXDownloadFault::Address:
      return "address";
    case TXDownloadFault::Transfer:
      return "transfer";
    case TXDownloadFault::TooLarge:
      return "too large";
    case TXDownloadFault::Signature:
      return "signature";
    case TXDownloadFault::Cancelled:
      return "cancelled";
    case TXDownloadFault::Release:
      return "release";
  }
  return "?";
}

void SetAllowHttp(bool Allow) {
  allowHttp.store(Allow, std::memory_order_relaxed);
}

bool AllowHttp() {
  return allowHttp.load(std::memory_order_relaxed);
}

std::string AddressFileName(const std::string& Url) {
  // An absolute address by its path; anything else is a relative one, a path up to its query.
  const std::optional<TXUrl> url = ParseUrl(Url);
  const std::string whole = url ? url->Path : Url.substr(0, Url.find_first_of("?#"));
  const std::string_view path = whole;
  const size_t last = path.rfind('/');
  const std::string_view segment = last == std::string_view::npos ? path : path.substr(last + 1);
  std::string name;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && HexValue(segment[i + 1]) >= 0 &&
        HexValue(segment[i + 2]) >= 0) {
      name += static_cast<char>(HexValue(segment[i + 1]) * 16 + HexValue(segment[i + 2]));
      i += 2;
    } else {
      name += segment[i];
    }
  }
  return name;
}

namespace {

// A download that failed: no data, the fault (Cancelled when it was cancelled), the cause with
// its address, the text for the log and the page; the failure is logged.
TXDownload FailedDownload(TXDownload Result, const std::string& Url, TXDownloadFault Fault,
                          const std::string& Reason, TXNetCause Cause) {
  Result.Data.reset();
  Result.Fault = Result.Cancelled ? TXDownloadFault::Cancelled : Fault;
  if (Cause && !Result.Cancelled) {
    Cause.Address = Url;
    Result.Cause = std::move(Cause);
  }
  Result.Failure = "The download of " + Url + " failed: " + Reason;
  ReportEvent("download", LoggableAddress(Url) + " failed: " + Reason);
  return Result;
}

// Why an address is not downloaded at all, by its scheme; "" when it is.
std::string SchemeProblem(const std::string& Url) {
  const std::string scheme = UrlScheme(Url);
  if (scheme == "https" || (scheme == "http" && AllowHttp())) return {};
  return AllowHttp() ? "only http and https addresses are downloaded"
                     : "only https addresses are downloaded (http only with --allow-http)";
}

// A signature fetched, read, by a trusted key that is not revoked, whose trusted comment is the
// signer's and names the file of the address.
struct TSignatureCheck {
  bool Ok = false;
  TXSignature Signature;
  std::string Text;  // the signature file as read
  const TXSigningPublicKey* Key = nullptr;
  TXDownloadFault Fault = TXDownloadFault::Signature;
  std::string Reason;
  TXNetCause Cause;
};

TSignatureCheck CheckSignatureText(const std::string& sigText, const std::string& Url,
                                   const TXTrustedKeys& Keys, const std::vector<TXKeyId>& Revoked,
                                   bool Manifest);

TSignatureCheck SignatureRefused(TXDownloadFault Fault, std::string Reason, TXNetCause Cause) {
  TSignatureCheck check;
  check.Fault = Fault;
  check.Reason = std::move(Reason);
  check.Cause = std::move(Cause);
  return check;
}

// Of a release manifest (Manifest), a refusal of its own rules names the rule and the file.
TSignatureCheck FetchSignature(const std::string& Url, const TXTrustedKeys& Keys,
                               const std::vector<TXKeyId>& Revoked,
                               const std::atomic<bool>* Cancel, bool* Cancelled,
                               bool Manifest = false) {
  const std::string signatureUrl = Url + kSignatureSuffix;
  TQvRequestOptions sigOptions;
  sigOptions.BodyLimit = kMaxSignatureBytes;
  sigOptions.Cancel = Cancel;
  TXBusyWaiter busy(Url, Cancel);  // a busy server's waits
  TQvReply sigReply;
  do {
    sigReply = TQvHTTP::Fetch(signatureUrl, sigOptions);
  } while (sigReply.Body && busy.WaitOut(sigReply.Status, sigReply.RetryAfter));
  *Cancelled = sigReply.Cancelled || (Cancel && Cancel->load());
  if (!busy.GaveUp().empty())
    return SignatureRefused(TXDownloadFault::Transfer,
                "its signature " + signatureUrl + " could not be fetched: " + busy.GaveUp(),
                {TXNetCauseKind::ServerStatus, {}, std::to_string(sigReply.Status)});
  if (std::string problem = ReplyProblem(sigReply); !problem.empty())
    return SignatureRefused(sigReply.Body ? TXDownloadFault::Signature : TXDownloadFault::Transfer,
                "its signature " + signatureUrl + " could not be fetched: " + problem,
                sigReply.Body ? TXNetCause{TXNetCauseKind::NoSignature} : sigReply.Cause);
  const std::string sigText(reinterpret_cast<const char*>(sigReply.Body->Memory()),
                            static_cast<size_t>(sigReply.Body->Size()));
  return CheckSignatureText(sigText, Url, Keys, Revoked, Manifest);
}

// The rules of FetchSignature over a signature file's text (fetched, or remembered).
TSignatureCheck CheckSignatureText(const std::string& sigText, const std::string& Url,
                                   const TXTrustedKeys& Keys, const std::vector<TXKeyId>& Revoked,
                                   bool Manifest) {
  TSignatureCheck check;
  const std::string signatureUrl = Url + kSignatureSuffix;
  check.Text = sigText;
  std::string why;
  if (!ParseSignature(sigText, &check.Signature, &why))
    return SignatureRefused(TXDownloadFault::Signature,
                "its signature " + signatureUrl + " cannot be read: " + why,
                {TXNetCauseKind::NoSignature});
  // The legacy algorithm signs the file itself, and its algorithm bytes are covered by no
  // signature: a prehashed signature could be passed off as a legacy one over a file that
  // holds the hash. Only prehashed signatures are taken.
  if (!check.Signature.Prehashed) {
    const std::string why =
        "its signature uses the legacy algorithm \"Ed\", which downloads refuse (sign with xpack "
        "or minisign -S, which write \"ED\")";
    const std::string rule = "rule \"signature algorithm\": the signature of \"" +
                             AddressFileName(Url) + "\" uses the legacy algorithm \"Ed\".";
    return SignatureRefused(TXDownloadFault::Signature, Manifest ? rule + " " + why : why,
                Manifest ? TXNetCause{TXNetCauseKind::Release, {}, rule}
                         : TXNetCause{TXNetCauseKind::NoSignature});
  }
  const TXKeyId& id = check.Signature.KeyId;
  for (const TXKeyId& revoked : Revoked)
    if (revoked == id)
    {
      const std::string rule = "rule \"revoked key\": \"" + AddressFileName(Url) +
                               "\" is signed by the key " + KeyIdText(id) +
                               ", which a release of this product has revoked.";
      return SignatureRefused(TXDownloadFault::Signature, rule, {TXNetCauseKind::Release, {}, rule});
    }
  check.Key = Keys.Find(id);
  if (!check.Key)
    return SignatureRefused(TXDownloadFault::Signature,
                "it is signed by the key " + KeyIdText(id) + ", which is not a trusted key",
                {TXNetCauseKind::UntrustedKey, {}, KeyIdText(id)});

  // The signature names the file it was made for: only the file of this address is taken. The
  // comment is the signer's once its global signature verifies, so a signature for another
  // file is refused before the body is fetched.
  if (!VerifyTrustedComment(*check.Key, check.Signature, &why))
    return SignatureRefused(TXDownloadFault::Signature, why, {TXNetCauseKind::NoSignature});
  const std::string signedName = SignedFileName(check.Signature.TrustedComment);
  const std::string addressName = AddressFileName(Url);
  if (signedName.empty())
    return SignatureRefused(TXDownloadFault::Signature,
                "its signature names no file: the trusted comment must hold \"file:" +
                    (addressName.empty() ? std::string("NAME") : addressName) +
                    "\" (as minisign -S writes it: timestamp:T<TAB>file:NAME<TAB>hashed), not \"" +
                    check.Signature.TrustedComment + "\"",
                {TXNetCauseKind::NoSignature});
  if (signedName != addressName)
    return SignatureRefused(TXDownloadFault::Signature,
                "its signature was made for the file \"" + signedName +
                    "\", but the address names the file \"" + addressName + "\"",
                {TXNetCauseKind::NoSignature});
  check.Ok = true;
  return check;
}

}  // namespace

namespace {

// Why receiving a body failed.
struct TReceiveFailure {
  TXDownloadFault Fault = TXDownloadFault::Transfer;
  std::string Reason;
  TXNetCause Cause;
};

// A body received into its private file, hashed, not yet charged to the budget.
struct TReceived {
  TXOwn<TFileStream> File;
  platform::FileHandle Fd = platform::kNoFile;
  int64_t Size = 0;
  std::array<uint8_t, 64> Hash{};
  TXRef<TXDownloadBudget> OwnBudget;  // without a budget of the caller's
  TXDownloadBudget* Budget = nullptr;
};

// Receives Url into a private file without a name, hashing it as it arrives, with the retries
// and ranges of DownloadVerified's steps 4 and 5. CutAt >= 0: the body ends there (the bytes
// beyond it are not received; a shorter body is received whole).
bool ReceiveFile(const std::string& Url, const TXDownloadOptions& Options, int64_t CutAt,
                 TReceived* Out, TReceiveFailure* Failure, bool* Cancelled) {
  auto fail = [&](TXDownloadFault fault, std::string reason, TXNetCause cause = {}) {
    Failure->Fault = fault;
    Failure->Reason = std::move(reason);
    Failure->Cause = std::move(cause);
    return false;
  };
  std::string folderWhy;
  const std::string folder = platform::DownloadFolder(&folderWhy);
  if (folder.empty())
    return fail(TXDownloadFault::Transfer, "there is no private folder for downloads: " + folderWhy);
  platform::RemoveStaleDownloadFiles(folder);
  platform::FileError openError;
  const platform::FileHandle fd = platform::OpenPrivateTempFile(folder, &openError);
  if (fd == platform::kNoFile) return fail(TXDownloadFault::Transfer, openError.Message);
  Out->File = New<TFileStream>();
  Out->File->Adopt(fd, "");
  Out->Fd = fd;

  // Without a budget of the caller's, one of the run's default size.
  Out->Budget = Options.Budget;
  if (!Out->Budget) {
    Out->OwnBudget = MakeRef<TXDownloadBudget>();
    Out->Budget = Out->OwnBudget.Get();
  }
  TXDownloadBudget* budget = Out->Budget;
  const int64_t limit = budget->Remaining();
  if (limit <= 0)
    return fail(TXDownloadFault::TooLarge,
                "the budget for downloads (" + MiBText(budget->Limit()) +
                    ") is used up by the packages already downloaded");
  if (CutAt > limit)
    return fail(TXDownloadFault::TooLarge, "the packages need more than the budget for downloads (" +
                                               MiBText(budget->Limit()) + ")");

  TBodyFile body(fd);
  TXBusyWaiter busy(Url, Options.Cancel);  // a busy server's waits
  const int retries = Options.Retries >= 0 ? Options.Retries : DownloadRetries();
  std::string validator;  // of the reply the bytes in the file came from
  bool complete = false;  // the body reached CutAt: the rest is not wanted
  TXOwn<TQvHTTP> http = New<TQvHTTP>();
  http->Progress = Options.Progress;
  http->Cancel = Options.Cancel;
  http->RequestBodyLimit = limit;
  http->Sink = [&body, &complete, CutAt](const uint8_t* data, size_t size, std::string* why) {
    if (CutAt >= 0 && body.Size() + static_cast<int64_t>(size) >= CutAt) {
      if (!body.Append(data, static_cast<size_t>(CutAt - body.Size()), why)) return false;
      complete = true;
      *why = "the body is complete at its listed size";
      return false;  // ends the transfer
    }
    return body.Append(data, size, why);
  };
  std::string problem;
  TXNetCause cause;  // of the last try's failure
  for (int attempt = 0;; ++attempt) {
    const int64_t started = platform::MonotonicNs();
    // A cut body is continued from where it ended, but only while the server can tell that
    // the file is still the same one (If-Range with its validator); otherwise from zero.
    const int64_t from = validator.empty() ? 0 : body.Size();
    if (from == 0 && body.Size() > 0 && !body.Restart(&problem)) break;
    http->RangeFrom = from;
    http->IfRange = from > 0 ? validator : std::string();
    http->OnBodyStart = [&body, from, &Url](long status, int64_t start, int64_t, std::string* why) {
      if (status == 206) {
        if (start != from) {
          *why = "the server sent the range from byte " + std::to_string(start) +
                 " instead of " + std::to_string(from);
          return false;
        }
        return true;
      }
      // A whole body (the server ignores ranges, or the file has changed): from zero.
      if (body.Size() > 0) {
        ReportEvent("download", LoggableAddress(Url) + ": the server sent the whole file (status " +
                                    std::to_string(status) + "), received again from byte 0");
        return body.Restart(why);
      }
      return true;
    };
    const bool ok = http->Execute(Url, nullptr, nullptr);
    const long status = http->ResponseCode();
    *Cancelled = http->Cancelled;
    const bool success = complete || (ok && status >= 200 && status <= 299);
    {
      // The transport's request line, with the try and its range after it.
      std::string line = "GET " + LoggableAddress(Url) + " ";
      if (ok || complete)
        line += std::to_string(status) + ", " + std::to_string(http->Received) + " bytes, ";
      else
        line += "failed (status " + std::to_string(status) + "): " + http->FaultText() + ", ";
      line += std::to_string((platform::MonotonicNs() - started) / 1000000) + " ms (try " +
              std::to_string(attempt + 1) + " of " + std::to_string(retries + 1) +
              ", range bytes=" + std::to_string(from) + "-)";
      ReportEvent("request", line);
    }
    if (success) {
      problem.clear();
      break;
    }
    problem = ok ? "the server answered HTTP status " + std::to_string(status) : http->FaultText();
    cause = ok ? TXNetCause{TXNetCauseKind::ServerStatus, {}, std::to_string(status)} : http->Cause;
    // A busy server's wait is no retry of a cut transfer: the same try is made again.
    if (ok && busy.WaitOut(status, http->ReplyRetryAfter)) {
      --attempt;
      continue;
    }
    if (!busy.GaveUp().empty()) {
      problem = busy.GaveUp();
      *Cancelled = Options.Cancel && Options.Cancel->load();
      if (*Cancelled) cause = {};
      break;
    }
    if (http->OverLimit)
      return fail(TXDownloadFault::TooLarge,
                  "the packages need more than the budget for downloads (" +
                      MiBText(budget->Limit()) + "; " + MiBText(budget->Used()) +
                      " held already): " + problem);
    if (!http->Retryable || attempt >= retries) {
      if (http->Retryable && retries > 0)
        problem += " (gave up after " + std::to_string(retries) +
                   (retries == 1 ? " retry)" : " retries)");
      break;
    }
    // The validator of the reply whose bytes are in the file: a strong ETag, else the date.
    if (http->Received > 0 || body.Size() > 0) {
      const std::string& etag = http->ReplyETag;
      std::string next = !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : http->ReplyLastModified;
      if (status != 206 || validator.empty()) validator = std::move(next);
    }
    const int64_t delay = JitteredDelayMs(RetryDelayMs() << attempt);
    ReportEvent("download", LoggableAddress(Url) + ": " + problem + "; retry " +
                                std::to_string(attempt + 1) + " of " + std::to_string(retries) +
                                " in " + std::to_string(delay) + " ms from byte " +
                                std::to_string(validator.empty() ? 0 : body.Size()));
    if (Options.OnRetry) Options.OnRetry(attempt + 1, retries);
    if (!WaitInterruptibly(delay, Options.Cancel)) {
      *Cancelled = Options.Cancel && Options.Cancel->load();
      problem = *Cancelled ? "the transfer was cancelled" : "the program is ending";
      cause = {};
      break;
    }
  }
  if (!problem.empty()) return fail(TXDownloadFault::Transfer, problem, cause);
  Out->Size = body.Size();
  if (!body.Final(&Out->Hash, &problem)) return fail(TXDownloadFault::Transfer, problem);
  return true;
}

}  // namespace

TXDownload DownloadVerified(const std::string& Url, const TXTrustedKeys& Keys,
                            const TXDownloadOptions& Options) {
  TXDownload result;
  auto fail = [&](TXDownloadFault fault, const std::string& reason, TXNetCause cause = {}) {
    return FailedDownload(std::move(result), Url, fault, reason, std::move(cause));
  };
  if (const std::string problem = SchemeProblem(Url); !problem.empty())
    return fail(TXDownloadFault::Address, problem);
  if (Keys.Empty())
    return fail(TXDownloadFault::Address, "no signing key is trusted, so nothing can be verified",
                {TXNetCauseKind::NoKeys});

  // The signature first: without one the package is not worth fetching.
  TXSignature signature;
  const TXSigningPublicKey* key = nullptr;
  {
    TSignatureCheck check = FetchSignature(Url, Keys, {}, Options.Cancel, &result.Cancelled);
    if (!check.Ok) return fail(check.Fault, check.Reason, check.Cause);
    signature = std::move(check.Signature);
    key = check.Key;
  }

  // The body goes into a private file of its own, hashed as it arrives; nothing reads it before
  // the signature over the whole of it has been verified.
  TReceived received;
  TReceiveFailure failure;
  if (!ReceiveFile(Url, Options, -1, &received, &failure, &result.Cancelled))
    return fail(failure.Fault, failure.Reason, failure.Cause);
  std::string why;
  if (!VerifySignature(*key, signature, nullptr, 0, &why, &received.Hash))
    return fail(TXDownloadFault::Signature, why, {TXNetCauseKind::NoSignature});
  if (!received.Budget->Charge(received.Size))
    return fail(TXDownloadFault::TooLarge,
                "the packages need more than the budget for downloads (" +
                    MiBText(received.Budget->Limit()) + ")");
  received.File->SetPosition(0);
  result.Data = std::shared_ptr<TStream>(std::move(received.File));
  result.Size = received.Size;
  result.KeyId = KeyIdText(key->KeyId);
  result.TrustedComment = signature.TrustedComment;
  ReportEvent("download", LoggableAddress(Url) + " verified: " + std::to_string(result.Size) +
                              " bytes, signed by key " + result.KeyId);
  return result;
}

TXDownload DownloadListed(const std::string& Url, const TXReleaseFile& File,
                          const TXDownloadOptions& Options) {
  TXDownload result;
  auto fail = [&](TXDownloadFault fault, const std::string& reason, TXNetCause cause = {}) {
    return FailedDownload(std::move(result), Url, fault, reason, std::move(cause));
  };
  if (const std::string problem = SchemeProblem(Url); !problem.empty())
    return fail(TXDownloadFault::Address, problem);
  // A refusal of the release's rules names the rule and the file.
  auto refuse = [&](const std::string& rule) {
    return fail(TXDownloadFault::Release, rule, {TXNetCauseKind::Release, {}, rule});
  };
  if (AddressFileName(Url) != File.Name)
    return refuse("rule \"listed file\": the address " + LoggableAddress(Url) +
                  " does not name the listed file \"" + File.Name + "\".");
  TReceived received;
  TReceiveFailure failure;
  if (!ReceiveFile(Url, Options, File.Size, &received, &failure, &result.Cancelled))
    return fail(failure.Fault, failure.Reason, failure.Cause);
  if (received.Size != File.Size)
    return refuse("rule \"listed size\": the file \"" + File.Name + "\" has " +
                  std::to_string(received.Size) + " bytes, the release lists " +
                  std::to_string(File.Size) + ".");
  if (sodium_memcmp(received.Hash.data(), File.Hash.data(), File.Hash.size()) != 0)
    return refuse("rule \"listed hash\": the bytes of the file \"" + File.Name +
                  "\" are not those the release lists (BLAKE2b-512 " +
                  HashText(received.Hash).substr(0, 16) + "..., listed " +
                  HashText(File.Hash).substr(0, 16) + "...).");
  if (!received.Budget->Charge(received.Size))
    return fail(TXDownloadFault::TooLarge,
                "the packages need more than the budget for downloads (" +
                    MiBText(received.Budget->Limit()) + ")");
  received.File->SetPosition(0);
  result.Data = std::shared_ptr<TStream>(std::move(received.File));
  result.Size = received.Size;
  ReportEvent("download", LoggableAddress(Url) + " verified: " + std::to_string(result.Size) +
                              " bytes, listed in the release");
  return result;
}

TXManifestDownload DownloadManifest(const std::string& Url, const TXTrustedKeys& Keys,
                                    const std::vector<TXKeyId>& Revoked,
                                    const std::atomic<bool>* Cancel, const TXKnownManifest* Known) {
  TXManifestDownload result;
  auto fail = [&](TXDownloadFault fault, const std::string& reason, TXNetCause cause = {}) {
    result.Fault = fault;
    if (cause) {
      cause.Address = Url;
      result.Cause = std::move(cause);
    }
    result.Failure = "The release manifest " + Url + " is refused: " + reason;
    ReportEvent("download", LoggableAddress(Url) + " failed: " + reason);
    return std::move(result);
  };
  if (const std::string problem = SchemeProblem(Url); !problem.empty())
    return fail(TXDownloadFault::Address, problem);
  if (Keys.Empty())
    return fail(TXDownloadFault::Address, "no signing key is trusted, so nothing can be verified",
                {TXNetCauseKind::NoKeys});
  bool cancelled = false;
  TSignatureCheck check;
  auto fetchSignature = [&] {
    check = FetchSignature(Url, Keys, Revoked, Cancel, &cancelled, true);
    return check.Ok;
  };
  // Without a remembered manifest the signature comes first: a signature for another file is
  // refused before the manifest is fetched.
  if (!Known && !fetchSignature())
    return fail(cancelled ? TXDownloadFault::Cancelled : check.Fault, check.Reason, check.Cause);
  TQvRequestOptions options;
  options.BodyLimit = kMaxManifestBytes;
  options.Cancel = Cancel;
  TXBusyWaiter busy(Url, Cancel);  // a busy server's waits
  TQvReply reply;
  do {
    reply = TQvHTTP::Fetch(Url, options);
  } while (reply.Body && busy.WaitOut(reply.Status, reply.RetryAfter));
  if (std::string problem = ReplyProblem(reply); !problem.empty())
    return fail(reply.Cancelled ? TXDownloadFault::Cancelled
                : reply.OverLimit ? TXDownloadFault::TooLarge
                                  : TXDownloadFault::Transfer,
                "it could not be fetched: " + problem, reply.Body ? TXNetCause{} : reply.Cause);
  const std::string text(reinterpret_cast<const char*>(reply.Body->Memory()),
                         static_cast<size_t>(reply.Body->Size()));
  TXFileHash textHash;
  textHash.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  result.Known.Hash = textHash.Final();
  if (Known) {
    // The same bytes as the manifest accepted before: its signature, remembered, is checked again
    // under today's keys; otherwise the served signature is fetched.
    if (result.Known.Hash == Known->Hash)
      check = CheckSignatureText(Known->Signature, Url, Keys, Revoked, true);
    if (!check.Ok && !fetchSignature())
      return fail(cancelled ? TXDownloadFault::Cancelled : check.Fault, check.Reason, check.Cause);
  }
  std::string why;
  if (!VerifySignature(*check.Key, check.Signature, text.data(), text.size(), &why))
    return fail(TXDownloadFault::Signature, why, {TXNetCauseKind::NoSignature});
  if (!ParseReleaseManifest(text, &result.Manifest, &why)) {
    const std::string rule = "rule \"manifest format\": the manifest \"" + AddressFileName(Url) +
                             "\" cannot be read: " + why + ".";
    return fail(TXDownloadFault::Release, rule, {TXNetCauseKind::Release, {}, rule});
  }
  result.KeyId = KeyIdText(check.Key->KeyId);
  result.Known.Signature = check.Text;
  result.Ok = true;
  ReportEvent("download", LoggableAddress(Url) + " verified: release " + result.Manifest.Version +
                              " of " + result.Manifest.Product + ", sequence " +
                              std::to_string(result.Manifest.Sequence) + ", signed by key " +
                              result.KeyId);
  return result;
}
