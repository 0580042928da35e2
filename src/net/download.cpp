#include "net/download.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/eventlog.h"
#include "persistence/streams.h"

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

// The BLAKE2b-512 of a body, computed while it arrives. Pieces stored in a block that keeps its
// address are hashed by a worker thread of its own that follows the transfer, so the hash
// costs the receiving thread nothing; other pieces are hashed at once on the caller's thread.
// Every call but Final comes from the receiving thread; End must be called before the body's
// block is freed (the transport's OnEnd) and waits for the worker.
class TBodyHash {
 public:
  ~TBodyHash() { End(); }

  void Add(const uint8_t* stored, size_t size, bool stable) {
    if (!stable || failed_) {
      End();
      hash_.Update(stored, size);
      return;
    }
    std::unique_lock lock(guard_);
    if (base_ && stored != base_ + available_) {  // not the next piece of one block
      lock.unlock();
      End();
      hash_.Update(stored, size);
      return;
    }
    if (!base_) base_ = stored;
    available_ += size;
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { Work(); });
      } catch (...) {  // no thread: hash here
        lock.unlock();
        End();
        return;
      }
    }
    if (available_ - signalled_ >= kSignalBytes) {
      signalled_ = available_;
      lock.unlock();
      more_.notify_one();
    }
  }

  // Waits until the worker has hashed everything handed to it, then ends it.
  void End() {
    {
      std::lock_guard lock(guard_);
      if (!worker_.joinable()) {
        FinishInline();
        return;
      }
      ended_ = true;
    }
    more_.notify_one();
    worker_.join();
    std::lock_guard lock(guard_);
    FinishInline();
  }

  std::array<uint8_t, 64> Final() {
    End();
    return hash_.Final();
  }

 private:
  static constexpr size_t kSignalBytes = 1 << 20;

  // What the worker has not taken yet (a worker that could not start leaves it all).
  void FinishInline() {
    if (base_ && hashed_ < available_) hash_.Update(base_ + hashed_, available_ - hashed_);
    hashed_ = available_;
    failed_ = failed_ || base_ != nullptr;  // later pieces go inline
  }

  void Work() {
    std::unique_lock lock(guard_);
    for (;;) {
      more_.wait(lock, [this] { return ended_ || available_ - hashed_ >= kSignalBytes; });
      const size_t from = hashed_, to = available_;
      if (from == to && ended_) return;
      lock.unlock();
      hash_.Update(base_ + from, to - from);
      lock.lock();
      hashed_ = to;
    }
  }

  TXFileHash hash_;
  std::mutex guard_;
  std::condition_variable more_;
  std::thread worker_;
  const uint8_t* base_ = nullptr;
  size_t available_ = 0, hashed_ = 0, signalled_ = 0;
  bool ended_ = false;
  bool failed_ = false;  // ended once: everything after goes inline
};

}  // namespace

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
  TQvReply sigReply = TQvHTTP::Fetch(signatureUrl, sigOptions);
  result.Cancelled = sigReply.Cancelled;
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

  TQvRequestOptions options;
  options.Progress = Options.Progress;
  options.Cancel = Options.Cancel;
  // A prehashed signature covers the BLAKE2b-512 of the body: computed piece by piece while
  // the bytes arrive rather than in a second pass over the whole body.
  TBodyHash hash;
  if (signature.Prehashed) {
    options.OnData = [&hash](const uint8_t* stored, size_t size, bool stable) {
      hash.Add(stored, size, stable);
    };
    options.OnEnd = [&hash] { hash.End(); };
  }
  // Without a budget of the caller's, one of the run's default size.
  TXRef<TXDownloadBudget> ownBudget;
  TXDownloadBudget* budget = Options.Budget;
  if (!budget) {
    ownBudget = MakeRef<TXDownloadBudget>();
    budget = ownBudget.Get();
  }
  options.BodyLimit = budget->Remaining();
  if (options.BodyLimit <= 0)
    return fail(TXDownloadFault::TooLarge,
                "the memory budget for downloads (" + MiBText(budget->Limit()) +
                    ") is used up by the packages already downloaded");
  TQvReply reply = TQvHTTP::Fetch(Url, options);
  result.Cancelled = reply.Cancelled;
  if (reply.OverLimit)
    return fail(TXDownloadFault::TooLarge,
                "the packages need more memory than the budget for downloads (" +
                    MiBText(budget->Limit()) + "; " + MiBText(budget->Used()) +
                    " held already): " + reply.Fault);
  if (std::string problem = ReplyProblem(reply); !problem.empty())
    return fail(TXDownloadFault::Transfer, problem,
                reply.Body ? TXNetCause{TXNetCauseKind::ServerStatus, {},
                                        std::to_string(reply.Status)}
                           : reply.Cause);

  TMemoryStream* data = reply.Body.get();
  std::array<uint8_t, 64> fileHash{};
  if (signature.Prehashed) fileHash = hash.Final();
  if (!VerifySignature(*key, signature, data->Memory(), static_cast<size_t>(data->Size()), &why,
                       signature.Prehashed ? &fileHash : nullptr))
    return fail(TXDownloadFault::Signature, why, {TXNetCauseKind::NoSignature});
  if (!budget->Charge(data->Size()))
    return fail(TXDownloadFault::TooLarge,
                "the packages need more memory than the budget for downloads (" +
                    MiBText(budget->Limit()) + ")");
  data->Seek(0, TSeekOrigin::soBeginning);
  result.Data = std::move(reply.Body);
  result.KeyId = KeyIdText(key->KeyId);
  result.TrustedComment = signature.TrustedComment;
  ReportEvent("download", LoggableAddress(Url) + " verified: " +
                              std::to_string(result.Data->Size()) + " bytes, signed by key " +
                              result.KeyId);
  return result;
}
