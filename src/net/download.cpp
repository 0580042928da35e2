#include "net/download.h"

#include <sys/mman.h>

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

// A file's bytes mapped for reading.
class TMappedFile {
 public:
  TMappedFile(platform::FileHandle fd, int64_t size) : size_(static_cast<size_t>(size)) {
    if (size <= 0) {
      data_ = "";
      return;
    }
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) mapped_ = p;
  }
  ~TMappedFile() {
    if (mapped_) ::munmap(mapped_, size_);
  }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  bool Ok() const { return mapped_ || data_; }
  const void* Data() const { return mapped_ ? mapped_ : data_; }

 private:
  size_t size_;
  void* mapped_ = nullptr;
  const char* data_ = nullptr;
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
  std::string_view path = std::string_view(Url).substr(0, Url.find_first_of("?#"));
  const size_t scheme = path.find("://");
  if (scheme != std::string_view::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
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

TXDownload DownloadVerified(const std::string& Url, const TXTrustedKeys& Keys,
                            const TXDownloadOptions& Options) {
  TXDownload result;
  auto fail = [&](TXDownloadFault fault, const std::string& reason, TXNetCause cause = {}) {
    result.Data.reset();
    result.Fault = result.Cancelled ? TXDownloadFault::Cancelled : fault;
    if (cause && !result.Cancelled) {
      cause.Address = Url;
      result.Cause = std::move(cause);
    }
    result.Failure = "The download of " + Url + " failed: " + reason;
    ReportEvent("download", LoggableAddress(Url) + " failed: " + reason);
    return std::move(result);
  };
  const std::string scheme = UrlScheme(Url);
  if (scheme != "https" && !(scheme == "http" && AllowHttp()))
    return fail(TXDownloadFault::Address,
                AllowHttp() ? "only http and https addresses are downloaded"
                            : "only https addresses are downloaded (http only with --allow-http)");
  if (Keys.Empty())
    return fail(TXDownloadFault::Address, "no signing key is trusted, so nothing can be verified",
                {TXNetCauseKind::NoKeys});

  // The signature first: without one the package is not worth fetching.
  const std::string signatureUrl = Url + kSignatureSuffix;
  TQvRequestOptions sigOptions;
  sigOptions.BodyLimit = kMaxSignatureBytes;
  sigOptions.Cancel = Options.Cancel;
  TXBusyWaiter busy(Url, Options.Cancel);  // a busy server's waits, of both transfers
  TQvReply sigReply;
  do {
    sigReply = TQvHTTP::Fetch(signatureUrl, sigOptions);
  } while (sigReply.Body && busy.WaitOut(sigReply.Status, sigReply.RetryAfter));
  result.Cancelled = sigReply.Cancelled || (Options.Cancel && Options.Cancel->load());
  if (!busy.GaveUp().empty())
    return fail(TXDownloadFault::Transfer,
                "its signature " + signatureUrl + " could not be fetched: " + busy.GaveUp(),
                {TXNetCauseKind::ServerStatus, {}, std::to_string(sigReply.Status)});
  if (std::string problem = ReplyProblem(sigReply); !problem.empty())
    return fail(sigReply.Body ? TXDownloadFault::Signature : TXDownloadFault::Transfer,
                "its signature " + signatureUrl + " could not be fetched: " + problem,
                sigReply.Body ? TXNetCause{TXNetCauseKind::NoSignature} : sigReply.Cause);
  TXSignature signature;
  std::string why;
  const std::string sigText(reinterpret_cast<const char*>(sigReply.Body->Memory()),
                            static_cast<size_t>(sigReply.Body->Size()));
  if (!ParseSignature(sigText, &signature, &why))
    return fail(TXDownloadFault::Signature,
                "its signature " + signatureUrl + " cannot be read: " + why,
                {TXNetCauseKind::NoSignature});
  const TXSigningPublicKey* key = Keys.Find(signature.KeyId);
  if (!key)
    return fail(TXDownloadFault::Signature,
                "it is signed by the key " + KeyIdText(signature.KeyId) +
                    ", which is not a trusted key",
                {TXNetCauseKind::UntrustedKey, {}, KeyIdText(signature.KeyId)});

  // The signature names the file it was made for: only the file of this address is taken. The
  // comment is the signer's once its global signature verifies, so a signature for another
  // file is refused before the body is fetched.
  if (!VerifyTrustedComment(*key, signature, &why))
    return fail(TXDownloadFault::Signature, why, {TXNetCauseKind::NoSignature});
  const std::string signedName = SignedFileName(signature.TrustedComment);
  const std::string addressName = AddressFileName(Url);
  if (signedName.empty())
    return fail(TXDownloadFault::Signature,
                "its signature names no file: the trusted comment must hold \"file:" +
                    (addressName.empty() ? std::string("NAME") : addressName) +
                    "\" (as minisign -S writes it: timestamp:T<TAB>file:NAME<TAB>hashed), not \"" +
                    signature.TrustedComment + "\"",
                {TXNetCauseKind::NoSignature});
  if (signedName != addressName)
    return fail(TXDownloadFault::Signature,
                "its signature was made for the file \"" + signedName +
                    "\", but the address names the file \"" + addressName + "\"",
                {TXNetCauseKind::NoSignature});

  // The body goes into a private file of its own, hashed as it arrives; nothing reads it before
  // the signature over the whole of it has been verified.
  std::string folderWhy;
  const std::string folder = platform::DownloadFolder(&folderWhy);
  if (folder.empty())
    return fail(TXDownloadFault::Transfer, "there is no private folder for downloads: " + folderWhy);
  platform::RemoveStaleDownloadFiles(folder);
  platform::FileError openError;
  const platform::FileHandle fd = platform::OpenPrivateTempFile(folder, &openError);
  if (fd == platform::kNoFile) return fail(TXDownloadFault::Transfer, openError.Message);
  auto file = New<TFileStream>();
  file->Adopt(fd, "");

  // Without a budget of the caller's, one of the run's default size.
  TXRef<TXDownloadBudget> ownBudget;
  TXDownloadBudget* budget = Options.Budget;
  if (!budget) {
    ownBudget = MakeRef<TXDownloadBudget>();
    budget = ownBudget.Get();
  }
  const int64_t limit = budget->Remaining();
  if (limit <= 0)
    return fail(TXDownloadFault::TooLarge,
                "the budget for downloads (" + MiBText(budget->Limit()) +
                    ") is used up by the packages already downloaded");

  TBodyFile body(fd);
  const int retries = Options.Retries >= 0 ? Options.Retries : DownloadRetries();
  std::string validator;  // of the reply the bytes in the file came from
  TXOwn<TQvHTTP> http = New<TQvHTTP>();
  http->Progress = Options.Progress;
  http->Cancel = Options.Cancel;
  http->RequestBodyLimit = limit;
  http->Sink = [&body](const uint8_t* data, size_t size, std::string* why) {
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
    result.Cancelled = http->Cancelled;
    const bool success = ok && status >= 200 && status <= 299;
    {
      // The transport's request line, with the try and its range after it.
      std::string line = "GET " + LoggableAddress(Url) + " ";
      if (ok)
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
      result.Cancelled = Options.Cancel && Options.Cancel->load();
      if (result.Cancelled) cause = {};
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
      result.Cancelled = Options.Cancel && Options.Cancel->load();
      problem = result.Cancelled ? "the transfer was cancelled" : "the program is ending";
      cause = {};
      break;
    }
  }
  if (!problem.empty()) return fail(TXDownloadFault::Transfer, problem, cause);

  const int64_t size = body.Size();
  std::array<uint8_t, 64> fileHash;
  if (!body.Final(&fileHash, &problem)) return fail(TXDownloadFault::Transfer, problem);
  bool verified;
  if (signature.Prehashed) {
    verified = VerifySignature(*key, signature, nullptr, 0, &why, &fileHash);
  } else {
    // The legacy form signs the bytes themselves: they are read from the file's pages.
    TMappedFile mapped(fd, size);
    verified = mapped.Ok()
                   ? VerifySignature(*key, signature, mapped.Data(), static_cast<size_t>(size), &why)
                   : (why = "the downloaded file cannot be read back", false);
  }
  if (!verified) return fail(TXDownloadFault::Signature, why, {TXNetCauseKind::NoSignature});
  if (!budget->Charge(size))
    return fail(TXDownloadFault::TooLarge,
                "the packages need more than the budget for downloads (" +
                    MiBText(budget->Limit()) + ")");
  file->SetPosition(0);
  result.Data = std::shared_ptr<TStream>(std::move(file));
  result.Size = size;
  result.KeyId = KeyIdText(key->KeyId);
  result.TrustedComment = signature.TrustedComment;
  ReportEvent("download", LoggableAddress(Url) + " verified: " + std::to_string(size) +
                              " bytes, signed by key " + result.KeyId);
  return result;
}
