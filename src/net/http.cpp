#include "net/http.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "framework/eventlog.h"
#include "framework/persistent.h"
#include "framework/strutil.h"
#include "net/busy.h"
#include "net/curlapi.h"
#include "net/reply.h"
#include "net/source.h"
#include "persistence/streams.h"
#include "platform/clock.h"
#include "platform/files.h"

X_CLASS_IMPL(TQvProgressProc);
X_CLASS_IMPL(TQvHTTP);

namespace {

// Process-wide settings.
std::mutex settingsGuard;
std::optional<std::string> caFileOverride;  // guarded by settingsGuard
std::atomic<int64_t> bodyLimit{TQvHTTP::kDefaultBodyLimit};
std::atomic<long> receiveTimeout{TQvHTTP::kReceiveTimeoutSeconds};
std::atomic<long> minimumRate{TQvHTTP::kMinimumRate};
std::atomic<long> deadlineBase{TQvHTTP::kDeadlineBaseSeconds};
std::atomic<long> deadlineRate{TQvHTTP::kDeadlineRate};
std::atomic<long> unsizedDeadline{TQvHTTP::kUnsizedDeadlineSeconds};

// How far ahead of the received bytes a reserved body block is backed with memory.
constexpr int64_t kPrefaultAhead = 8 * 1024 * 1024;

// libcurl's receive buffer: large pieces mean fewer TLS reads and callbacks per body.
constexpr long kReceiveBufferBytes = 512 * 1024;

thread_local std::string lastFault;
thread_local TXNetCause lastCause;

// The loaded library, where a client exists (it was created through it).
const TCurlApi& Curl() {
  return *CurlApi();
}

bool IsFormUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

void AppendFormEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (IsFormUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// round(num / den) with halves to even, for num >= 0 and den > 0.
int64_t DivideRoundHalfEven(int64_t num, int64_t den) {
  int64_t q = num / den, r = num % den;
  if (r > den - r || (r == den - r && (q & 1))) ++q;
  return q;
}

// The scheme of an absolute address in lower case, or "" when it cannot be read.
// Without libcurl no address can be read: "".
std::string SchemeOf(const std::string& url, const char* relative = nullptr) {
  const TCurlApi* curl = CurlApi();
  if (!curl) return {};
  std::unique_ptr<CURLU, decltype(curl->url_cleanup)> u(curl->url(), curl->url_cleanup);
  if (!u || curl->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  // Setting a relative address on top resolves it against the first one.
  if (relative && curl->url_set(u.get(), CURLUPART_URL, relative,
                                CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return {};
  char* scheme = nullptr;
  if (curl->url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  std::string result = LowerCase(scheme);
  curl->free(scheme);
  return result;
}

// The system's trust store, when it is not where the HTTP library was built to look (the one-file
// program carries the library of one distribution to others): the first bundle file of the
// usual places that exists, else null (the library's own default).
const char* SystemTrustStore() {
  static const char* const store = []() -> const char* {
    static const char* const kFiles[] = {
        "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
        "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",                             // openSUSE
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL family
        "/etc/ssl/cert.pem",                                  // Alpine, Void
    };
    if (::access(kFiles[0], R_OK) == 0) return nullptr;  // where the library looks already
    for (const char* file : kFiles)
      if (::access(file, R_OK) == 0) return file;
    return nullptr;
  }();
  return store;
}

// Adds the certificates of a PEM file to the trust store libcurl has set up (the system's).
// Set only after OpenSslApi() has loaded.
CURLcode AddCAFileToContext(CURL*, void* sslContext, void* path) {
  const TOpenSslApi& ssl = *OpenSslApi();
  X509_STORE* store = ssl.ctx_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  BIO* bio = ssl.bio_new_file(static_cast<const std::string*>(path)->c_str(), "r");
  if (!store || !bio) {
    if (bio) ssl.bio_free(bio);
    ssl.err_clear_error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  int added = 0;
  while (X509* cert = ssl.pem_read_bio_x509(bio, nullptr, nullptr, nullptr)) {
    if (ssl.store_add_cert(store, cert) == 1) ++added;
    ssl.x509_free(cert);
  }
  ssl.bio_free(bio);
  ssl.err_clear_error();  // the read that ends the loop leaves an "no start line" entry
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Clients between requests. A client keeps its open connections and the trust store it has
// read (the system's store takes tens of milliseconds to read), so the next request to the same
// server, on whichever thread, costs neither a new handshake nor a new read. A client is kept
// with the extra CA file in effect when it was set up; one of another setting is not used again.
class TIdleClients {
 public:
  static constexpr size_t kMaxIdle = 4;

  CURL* Take(const std::string& CAFile) {
    std::lock_guard lock(guard_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->caFile != CAFile) continue;
      CURL* client = it->client;
      idle_.erase(std::next(it).base());
      return client;
    }
    return nullptr;
  }

  // Closes every idle client with its connections.
  void CloseAll() {
    std::vector<TIdle> idle;
    {
      std::lock_guard lock(guard_);
      idle.swap(idle_);
    }
    for (const TIdle& client : idle) Curl().easy_cleanup(client.client);
  }

  void Give(CURL* Client, std::string CAFile) {
    CURL* dropped = nullptr;
    {
      std::lock_guard lock(guard_);
      if (idle_.size() >= kMaxIdle) {
        dropped = idle_.front().client;
        idle_.erase(idle_.begin());
      }
      idle_.push_back({Client, std::move(CAFile)});
    }
    if (dropped) Curl().easy_cleanup(dropped);
  }

 private:
  struct TIdle {
    CURL* client;
    std::string caFile;
  };
  std::mutex guard_;
  std::vector<TIdle> idle_;
};

// Never destroyed: a client may go back to it while the program ends.
TIdleClients& IdleClients() {
  static auto* clients = new TIdleClients;
  return *clients;
}

}  // namespace

// A request's header list, freed with it.
struct TQvHTTP::TCurlList {
  curl_slist* list = nullptr;
  ~TCurlList() {
    if (list) Curl().slist_free_all(list);
  }
};

struct TQvHTTP::TTransfer {
  TQvHTTP* http = nullptr;
  TMemoryStream* body = nullptr;
  int64_t limit = 0;
  int64_t received = 0;
  int64_t contentLength = 0;  // of the reply being received; 0 when none was announced
  int64_t prefaulted = 0;     // the block is backed with memory up to here
  int64_t startNs = 0;        // when the request began
  bool bodyStarted = false;
  bool discard = false;       // a body that Sink does not take (not a 2xx reply)
  int64_t base = 0;           // the byte of the whole the body starts at (206)
  int64_t total = 0;          // the whole's length (206: Content-Range's), 0 when unknown
  int64_t rangeStart = -1;    // of the reply's Content-Range; -1 when none
  int64_t rangeTotal = 0;
  bool overLimit = false;
  bool cancelled = false;
  bool deadline = false;  // stopped at the transfer's deadline
  std::string fault;  // why a callback stopped the transfer
};

namespace {

// Called by the client at least once a second during a transfer: the program is ending.
}  // namespace

std::string EncodeFormLines(const TStrings& Lines) {
  std::string out;
  for (const std::string& line : Lines.Lines()) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (!out.empty()) out += '&';
    AppendFormEncoded(out, std::string_view(line).substr(0, eq));
    out += '=';
    AppendFormEncoded(out, std::string_view(line).substr(eq + 1));
  }
  return out;
}

std::string UrlScheme(const std::string& Url) {
  return SchemeOf(Url);
}

std::string LoggableAddress(const std::string& Url) {
  const size_t cut = Url.find_first_of("?#");
  std::string head = Url.substr(0, cut);
  const size_t scheme = head.find("://");
  if (scheme != std::string::npos) {
    const size_t hostStart = scheme + 3;
    const size_t pathStart = head.find('/', hostStart);
    const size_t at = head.rfind('@', pathStart == std::string::npos ? head.size() : pathStart);
    if (at != std::string::npos && at >= hostStart) head.erase(hostStart, at + 1 - hostStart);
  }
  return cut == std::string::npos ? head : head + "?...";
}

namespace {

// The "request" event of one transfer that began at StartNs.
void ReportRequest(const char* Method, const std::string& Url, long Status, int64_t Bytes,
                   const std::string& Fault, int64_t StartNs, int64_t EndNs = 0) {
  if (!EventSinkActive()) return;
  const int64_t ms = ((EndNs ? EndNs : platform::MonotonicNs()) - StartNs) / 1000000;
  std::string text = std::string(Method) + " " + LoggableAddress(Url) + " ";
  if (Fault.empty())
    text += std::to_string(Status) + ", " + std::to_string(Bytes) + " bytes, ";
  else
    text += "failed (status " + std::to_string(Status) + "): " + Fault + ", ";
  ReportEvent("request", text + std::to_string(ms) + " ms");
}

}  // namespace

TQvHTTP::TQvHTTP() {
  if (const TCurlApi* curl = CurlApi()) {
    clientCAFile_ = CAFile();
    Client = IdleClients().Take(clientCAFile_);
    if (!Client) Client = curl->easy_init();
  }
}

TQvHTTP::~TQvHTTP() {
  if (!Client) return;
  if (clientClean_)
    IdleClients().Give(Client, std::move(clientCAFile_));
  else
    Curl().easy_cleanup(Client);
}

void TQvHTTP::ReceiveData(int64_t ContentLength, int64_t ReadCount) {
  if (ContentLength <= 0) return;  // no length announced
  int64_t v;
  if (ReadCount <= 0)
    v = 0;
  else if (ReadCount <= std::numeric_limits<int64_t>::max() / 1000)
    v = DivideRoundHalfEven(ReadCount * 1000, ContentLength);
  else
    v = std::llround(static_cast<long double>(ReadCount) / ContentLength * 1000);
  v = std::min<int64_t>(v, std::numeric_limits<int32_t>::max());
  if (v >= LastPerMille) LastPerMille = static_cast<int32_t>(v);
  if (Progress) Progress->Invoke(LastPerMille);
}

size_t TQvHTTP::WriteBody(char* data, size_t size, size_t count, void* transferPtr) {
  auto* t = static_cast<TTransfer*>(transferPtr);
  const size_t n = size * count;
  if (t->http->Cancel && t->http->Cancel->load(std::memory_order_relaxed)) {
    t->cancelled = true;
    t->fault = "the transfer was cancelled";
    return 0;
  }
  try {
    if (t->http->Sink) return WriteToSink(t, reinterpret_cast<const uint8_t*>(data), n);
    if (!t->bodyStarted) {
      t->bodyStarted = true;
      curl_off_t length = -1;
      Curl().easy_getinfo(t->http->Client, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->contentLength = length > 0 ? length : 0;
      if (t->contentLength > t->limit - t->received) {
        t->overLimit = true;
        t->fault = "the announced body of " + std::to_string(t->contentLength) +
                   " bytes exceeds the limit of " + std::to_string(t->limit);
        return 0;
      }
      // One block of the announced size: no copies while the body grows. It is only reserved
      // here; memory backs it a little ahead of the bytes as they arrive, so an announced length
      // costs nothing until the bytes come.
      if (t->contentLength > t->body->Capacity()) t->body->SetCapacity(t->contentLength);
    }
    if (t->contentLength > 0 && static_cast<int64_t>(n) > t->contentLength - t->received) {
      t->fault = "the body is longer than its announced length of " +
                 std::to_string(t->contentLength) + " bytes";
      return 0;
    }
    if (static_cast<int64_t>(n) > t->limit - t->received) {
      t->overLimit = true;
      t->fault = "the body exceeds the limit of " + std::to_string(t->limit) + " bytes";
      return 0;
    }
    if (t->contentLength > 0 && t->received + static_cast<int64_t>(n) > t->prefaulted &&
        t->body->Capacity() >= t->contentLength) {
      const int64_t to = std::min(t->contentLength, t->received + static_cast<int64_t>(n) +
                                                        kPrefaultAhead);
      platform::PrefaultMemory(t->body->Memory() + t->prefaulted,
                               static_cast<size_t>(to - t->prefaulted));
      t->prefaulted = to;
    }
    if (t->body->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
      t->fault = "the body cannot be stored: " + t->body->LastErrorText();
      return 0;
    }
    if (t->http->OnData)
      t->http->OnData(t->body->Memory() + t->body->Position() - static_cast<int64_t>(n), n,
                      t->contentLength > 0 && t->body->Capacity() >= t->contentLength);
    t->received += static_cast<int64_t>(n);
    t->http->ReceiveData(t->contentLength, t->received);
  } catch (const std::bad_alloc&) {
    t->fault = "out of memory for the body";
    return 0;
  } catch (const std::exception& e) {
    t->fault = std::string("the transfer raised: ") + e.what();
    return 0;
  } catch (...) {
    t->fault = "the transfer raised an unknown exception";
    return 0;
  }
  return n;
}

size_t TQvHTTP::WriteToSink(TTransfer* t, const uint8_t* data, size_t n) {
  if (!t->bodyStarted) {
    t->bodyStarted = true;
    long status = 0;
    Curl().easy_getinfo(t->http->Client, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    Curl().easy_getinfo(t->http->Client, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->contentLength = length > 0 ? length : 0;
    t->discard = status < 200 || status > 299;
    if (!t->discard) {
      if (status == 206) {
        if (t->rangeStart < 0) {
          t->fault = "the partial reply names no range (Content-Range)";
          return 0;
        }
        t->base = t->rangeStart;
        t->total = t->rangeTotal;
      } else {
        t->total = t->contentLength;
      }
      if (t->base + t->contentLength > t->limit || t->total > t->limit) {
        t->overLimit = true;
        t->fault = "the announced body of " +
                   std::to_string(t->total > 0 ? t->total : t->base + t->contentLength) +
                   " bytes exceeds the limit of " + std::to_string(t->limit);
        return 0;
      }
      if (t->http->OnBodyStart && !t->http->OnBodyStart(status, t->base, t->total, &t->fault))
        return 0;
    }
  }
  if (t->discard) {
    // An error page: read to its end (so the reply completes) but kept nowhere, within bounds.
    if (t->received + static_cast<int64_t>(n) > kReplyLimit) {
      t->fault = "the error reply is longer than " + std::to_string(kReplyLimit) + " bytes";
      return 0;
    }
    t->received += static_cast<int64_t>(n);
    return n;
  }
  if (t->contentLength > 0 && static_cast<int64_t>(n) > t->contentLength - t->received) {
    t->fault = "the body is longer than its announced length of " +
               std::to_string(t->contentLength) + " bytes";
    return 0;
  }
  if (static_cast<int64_t>(n) > t->limit - t->base - t->received) {
    t->overLimit = true;
    t->fault = "the body exceeds the limit of " + std::to_string(t->limit) + " bytes";
    return 0;
  }
  if (!t->http->Sink(data, n, &t->fault)) {
    if (t->fault.empty()) t->fault = "the body cannot be stored";
    return 0;
  }
  t->received += static_cast<int64_t>(n);
  t->http->Received = t->received;
  t->http->ReceiveData(t->total > 0 ? t->total : t->contentLength, t->base + t->received);
  return n;
}

int TQvHTTP::CheckCancel(void* transferPtr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<TTransfer*>(transferPtr);
  if (QvFuture::AbortRequested()) {
    t->fault = "the program is ending";
    return 1;
  }
  // The transfer's deadline: a base time and the time its announced length takes at the
  // deadline rate; without a length, a fixed deadline of minutes (the most it may receive would
  // give hours).
  const int64_t seconds = TransferDeadlineSeconds(t->contentLength > 0 ? t->contentLength : -1);
  if (platform::MonotonicNs() - t->startNs > seconds * int64_t{1000000000}) {
    t->deadline = true;
    t->fault = "the transfer did not end within its deadline of " + std::to_string(seconds) +
               " seconds (" + std::to_string(t->received) + " bytes received)";
    return 1;
  }
  if (!t->http->Cancel || !t->http->Cancel->load(std::memory_order_relaxed)) return 0;
  t->cancelled = true;
  t->fault = "the transfer was cancelled";
  return 1;
}

long TQvHTTP::ResponseCode() const {
  if (offlineStatus_ >= 0) return offlineStatus_;
  long code = 0;
  if (Client) Curl().easy_getinfo(Client, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void TQvHTTP::CaptureHeader(TTransfer* t, std::string_view line) {
  auto value = [&line](std::string_view name) -> std::optional<std::string> {
    if (line.size() <= name.size() || !SameText(line.substr(0, name.size()), name))
      return std::nullopt;
    return std::string(Trim(line.substr(name.size())));
  };
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {  // a new reply (after a redirect)
    t->http->ReplyETag.clear();
    t->http->ReplyLastModified.clear();
    t->http->ReplyRetryAfter.clear();
    t->rangeStart = -1;
    t->rangeTotal = 0;
  } else if (auto etag = value("etag:")) {
    t->http->ReplyETag = *etag;
  } else if (auto modified = value("last-modified:")) {
    t->http->ReplyLastModified = *modified;
  } else if (auto retryAfter = value("retry-after:")) {
    t->http->ReplyRetryAfter = *retryAfter;
  } else if (auto range = value("content-range:")) {
    // "bytes FIRST-LAST/TOTAL" (TOTAL may be "*")
    std::string_view r = *range;
    if (r.size() > 6 && SameText(r.substr(0, 6), "bytes ")) {
      r.remove_prefix(6);
      const size_t dash = r.find('-'), slash = r.find('/');
      if (dash != std::string_view::npos && slash != std::string_view::npos && dash < slash) {
        std::optional<int64_t> first = ParseInt64(std::string(r.substr(0, dash)));
        std::optional<int64_t> total = ParseInt64(std::string(r.substr(slash + 1)));
        if (first && *first >= 0) {
          t->rangeStart = *first;
          t->rangeTotal = total && *total > 0 ? *total : 0;
        }
      }
    }
  }
}

size_t TQvHTTP::ReadHeader(char* data, size_t size, size_t count, void* transferPtr) {
  auto* t = static_cast<TTransfer*>(transferPtr);
  const size_t n = size * count;
  try {
    std::string_view line(data, n);
    CaptureHeader(t, line);
    constexpr std::string_view kLocation = "location:";
    if (line.size() <= kLocation.size() || !SameText(line.substr(0, kLocation.size()), kLocation))
      return n;
    long code = 0;
    Curl().easy_getinfo(t->http->Client, CURLINFO_RESPONSE_CODE, &code);
    if (code < 300 || code > 399) return n;
    char* current = nullptr;
    Curl().easy_getinfo(t->http->Client, CURLINFO_EFFECTIVE_URL, &current);
    if (!current || SchemeOf(current) != "https") return n;
    std::string target(Trim(line.substr(kLocation.size())));
    std::string scheme = SchemeOf(current, target.c_str());
    if (scheme != "https") {
      t->fault = "a redirect from https to \"" + target + "\" is refused";
      return 0;
    }
  } catch (...) {
    t->fault = "out of memory while reading the headers";
    return 0;
  }
  return n;
}

bool TQvHTTP::Execute(const std::string& Url, const std::string* FormContent, TMemoryStream* Body) {
  faultText_.clear();
  LastPerMille = 10;
  OverLimit = Cancelled = Retryable = false;
  Cause = {};
  ReplyETag.clear();
  ReplyLastModified.clear();
  ReplyRetryAfter.clear();
  Received = 0;
  offlineStatus_ = -1;
  if (std::shared_ptr<const TXOfflineCopy> copy = OfflineCopy()) {
    if (FormContent) {
      faultText_ = "an offline copy answers no form but the setup description's";
      return false;
    }
    return ExecuteOffline(*copy, Url, Body);
  }
  const std::string caFile = CAFile();
  if (!ReadyClient(caFile)) return false;
  const TCurlApi& curl = Curl();
  TTransfer transfer;
  transfer.http = this;
  transfer.body = Body;
  transfer.limit = RequestBodyLimit > 0 ? RequestBodyLimit : BodyLimit();
  transfer.startNs = platform::MonotonicNs();
  char errorBuffer[CURL_ERROR_SIZE] = "";
  TCurlList headers;
  if (!SetRequest(Url, FormContent, caFile, transfer, errorBuffer, headers)) return false;
  if (QvFuture::AbortRequested()) {
    faultText_ = "the program is ending";
    return false;
  }

  CURLcode rc = curl.easy_perform(Client);
  clientClean_ = rc == CURLE_OK;
  // The handle keeps no pointer to this call's locals.
  curl.easy_setopt(Client, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl.easy_setopt(Client, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  curl.easy_setopt(Client, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl.easy_setopt(Client, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
  OverLimit = transfer.overLimit;
  Cancelled = transfer.cancelled;
  if (rc == CURLE_OK) {
    if (Sink && transfer.discard) {
      const long status = ResponseCode();
      Retryable = status >= 500 && status <= 599;
    }
    return true;
  }
  SayWhyItFailed(rc, Url, caFile, transfer, errorBuffer);
  return false;
}

bool TQvHTTP::ReadyClient(const std::string& CaFile) {
  if (!Client) {
    std::string why;
    const TCurlApi* loaded = CurlApi(&why);
    faultText_ = loaded ? "the HTTP client could not be created" : why;
    return false;
  }
  const TCurlApi& curl = Curl();
  if (CaFile != clientCAFile_ || !clientClean_) {
    // Its connections and trust store were set up under another CA file, or its last transfer
    // failed: the library may still hold that transfer's state, and refuses some settings then.
    CURL* fresh = curl.easy_init();
    if (!fresh) {
      faultText_ = "the HTTP client could not be created";
      return false;
    }
    curl.easy_cleanup(Client);
    Client = fresh;
    clientCAFile_ = CaFile;
    clientClean_ = true;
  }
  curl.easy_reset(Client);
  std::string sslWhy;
  if (!CaFile.empty() && !OpenSslApi(&sslWhy)) {
    faultText_ = sslWhy + " (needed for the extra CA file \"" + CaFile + "\")";
    return false;
  }
  return true;
}

bool TQvHTTP::SetRequest(const std::string& Url, const std::string* FormContent,
                         const std::string& CaFile, TTransfer& Transfer, char* ErrorBuffer,
                         TCurlList& Headers) {
  const TCurlApi& curl = Curl();
  const bool secureOrigin = SchemeOf(Url) == "https";
  bool set = true;
  auto opt = [&](CURLoption option, auto value) {
    if (set && curl.easy_setopt(Client, option, value) != CURLE_OK) {
      set = false;
      faultText_ = "the HTTP client refused setting " + std::to_string(static_cast<int>(option));
    }
  };
  opt(CURLOPT_URL, Url.c_str());
  const std::string agent = UserAgent();
  opt(CURLOPT_USERAGENT, agent.c_str());
  opt(CURLOPT_ERRORBUFFER, ErrorBuffer);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  opt(CURLOPT_REDIR_PROTOCOLS_STR, secureOrigin ? "https" : "http,https");
  opt(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Slower than the minimum rate for a whole window of ReceiveTimeout() seconds: the transfer
  // fails (a trickle cannot hold it open for ever).
  opt(CURLOPT_LOW_SPEED_LIMIT, MinimumRate());
  opt(CURLOPT_LOW_SPEED_TIME, ReceiveTimeout());
  opt(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* store = SystemTrustStore()) opt(CURLOPT_CAINFO, store);
  opt(CURLOPT_WRITEFUNCTION, &TQvHTTP::WriteBody);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&Transfer));
  opt(CURLOPT_HEADERFUNCTION, &TQvHTTP::ReadHeader);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&Transfer));
  // Called on every piece received and at least once a second while nothing arrives: the
  // program's end and the caller's cancel both stop the transfer.
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, &TQvHTTP::CheckCancel);
  opt(CURLOPT_XFERINFODATA, static_cast<void*>(&Transfer));
  if (!CaFile.empty()) {
    // The extra CA joins the client's store; the client is used only under this setting. The
    // text lives as long as the transfer (the caller's).
    opt(CURLOPT_SSL_CTX_FUNCTION, &AddCAFileToContext);
    opt(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<std::string*>(&CaFile)));
  }
  if (RangeFrom > 0 || RangeTo >= 0) {
    const std::string range = "Range: bytes=" + std::to_string(RangeFrom) + "-" +
                              (RangeTo >= 0 ? std::to_string(RangeTo) : std::string());
    Headers.list = curl.slist_append(Headers.list, range.c_str());
    if (Headers.list && !IfRange.empty())
      Headers.list = curl.slist_append(Headers.list, ("If-Range: " + IfRange).c_str());
    if (!Headers.list) {
      faultText_ = "out of memory for the request headers";
      return false;
    }
    if (!FormContent) opt(CURLOPT_HTTPHEADER, Headers.list);
  }
  if (FormContent) {
    Headers.list = curl.slist_append(
        Headers.list, "Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
    if (!Headers.list) {
      faultText_ = "out of memory for the request headers";
      return false;
    }
    opt(CURLOPT_HTTPHEADER, Headers.list);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FormContent->size()));
    opt(CURLOPT_POSTFIELDS, FormContent->c_str());
  }
  return set;
}

void TQvHTTP::SayWhyItFailed(int Code, const std::string& Url, const std::string& CaFile,
                             const TTransfer& Transfer, const char* ErrorBuffer) {
  const auto rc = static_cast<CURLcode>(Code);
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      Retryable = !Transfer.overLimit && !Transfer.cancelled;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      // The deadline, not the program's end nor the caller's cancel.
      Retryable = Transfer.deadline;
      break;
    default:
      break;
  }
  if (Transfer.fault.empty()) {  // a fault of the library's, not one of this program's checks
    long osErrno = 0;
    Curl().easy_getinfo(Client, CURLINFO_OS_ERRNO, &osErrno);
    Cause = ClassifyTransfer(rc, osErrno, Url);
  }
  if (!Transfer.fault.empty())
    faultText_ = Transfer.fault;
  else if (rc == CURLE_OPERATION_TIMEDOUT && Transfer.bodyStarted)
    faultText_ = "the transfer was too slow: less than " + std::to_string(MinimumRate()) +
                 " bytes a second for " + std::to_string(ReceiveTimeout()) + " seconds (" +
                 std::to_string(Transfer.received) + " bytes received)";
  else if (ErrorBuffer[0])
    faultText_ = ErrorBuffer;
  else
    faultText_ = Curl().easy_strerror(rc);
  if (rc == CURLE_SSL_CACERT_BADFILE && !CaFile.empty())
    faultText_ += " (extra CA file \"" + CaFile + "\")";
}

TQvReply TQvHTTP::Fetch(const std::string& Url, const TQvRequestOptions& Options) {
  const int64_t started = platform::MonotonicNs();
  TQvReply reply;
  try {
    auto http = New<TQvHTTP>();
    http->Progress = Options.Progress;
    http->RequestBodyLimit = Options.BodyLimit;
    http->Cancel = Options.Cancel;
    http->OnData = Options.OnData;
    auto stream = New<TMemoryStream>();
    // Ends before the stream goes, on every way out.
    struct TEnd {
      const std::function<void()>& onEnd;
      ~TEnd() {
        if (onEnd) onEnd();
      }
    } end{Options.OnEnd};
    const bool ok = http->Execute(Url, nullptr, stream.get());
    reply.Status = http->ResponseCode();
    reply.RetryAfter = http->ReplyRetryAfter;
    if (ok) {
      reply.Body = std::move(stream);
    } else {
      reply.Fault = http->FaultText();
      reply.OverLimit = http->OverLimit;
      reply.Cancelled = http->Cancelled;
      reply.Cause = http->Cause;
    }
  } catch (const std::exception& e) {
    reply.Fault = e.what();
  } catch (...) {
    reply.Fault = "unknown exception";
  }
  if (!reply.Body && reply.Fault.empty()) reply.Fault = "no body";
  lastFault = reply.Fault;
  lastCause = reply.Cause;
  ReportRequest("GET", Url, reply.Status, reply.Body ? reply.Body->Size() : 0, reply.Fault,
                started);
  return reply;
}

TXOwn<TMemoryStream> TQvHTTP::Get(const std::string& Url, IQvProgressReceiver* Progress) {
  TQvRequestOptions options;
  options.Progress = Progress;
  return Fetch(Url, options).Body;
}

TXTask<std::string> TQvHTTP::Post(const std::string& Url, const TStrings* Lines,
                                  IQvProgressReceiver* Progress) {
  int64_t started = platform::MonotonicNs();
  long status = 0;
  lastCause = {};
  if (std::shared_ptr<const TXOfflineCopy> copy = OfflineCopy()) {
    // The description the server answered a setup of this version, kept in the copy.
    std::string text, file;
    const std::string version = Lines ? Lines->Values("ver") : std::string();
    if (copy->Description(version, &text, &file, &lastFault)) {
      lastFault.clear();
      ReportEvent("request", "POST " + LoggableAddress(Url) + " answered by the offline copy: " +
                                 file + ", " + std::to_string(text.size()) + " bytes");
      if (Progress) Progress->Invoke(1000);
      return TXTask<std::string>::FromValue(std::move(text));
    }
    ReportRequest("POST", Url, 0, 0, lastFault, started);
    return TXTask<std::string>::FromFailure("HTTP");
  }
  try {
    auto http = New<TQvHTTP>();
    http->Progress = Progress;
    http->RequestBodyLimit = kReplyLimit;
    const std::string form = Lines ? EncodeFormLines(*Lines) : std::string();
    // A busy server is asked again once the wait it asks for is over (net/busy.h).
    TXBusyWaiter busy(Url);
    TXOwn<TXReplyFiler> filer;
    bool ok;
    for (;;) {
      filer = New<TXReplyFiler>();
      ok = http->Execute(Url, &form, filer->Body.get());
      status = http->ResponseCode();
      const int64_t replied = platform::MonotonicNs();
      if (!ok || !busy.WaitOut(status, http->ReplyRetryAfter)) break;
      ReportRequest("POST", Url, status, 0, "the server is busy", started, replied);
      started = platform::MonotonicNs();
    }
    const int64_t bytes = filer->Body->Size();
    if (!ok) {
      lastFault = http->FaultText();
      lastCause = http->Cause;
    } else if (!busy.GaveUp().empty()) {
      lastFault = busy.GaveUp();
      lastCause = {TXNetCauseKind::ServerStatus, Url, std::to_string(status)};
    } else if (!filer->Parse()) {
      lastFault = "the reply (HTTP status " + std::to_string(http->ResponseCode()) +
                  ") is not a successful envelope: status " + std::to_string(filer->Status);
      if (status < 200 || status > 299)
        lastCause = {TXNetCauseKind::ServerStatus, Url, std::to_string(status)};
    } else {
      lastFault.clear();
      ReportRequest("POST", Url, status, bytes, "", started);
      return TXTask<std::string>::FromValue(std::move(filer->Data));
    }
  } catch (const std::exception& e) {
    lastFault = e.what();
  } catch (...) {
    lastFault = "unknown exception";
  }
  ReportRequest("POST", Url, status, 0, lastFault, started);
  return TXTask<std::string>::FromFailure("HTTP");
}

void TQvHTTP::CloseIdleClients() {
  IdleClients().CloseAll();
}

void TQvHTTP::SetCAFile(const std::string& Path) {
  std::lock_guard lock(settingsGuard);
  caFileOverride = Path;
}

void TQvHTTP::ResetCAFile() {
  std::lock_guard lock(settingsGuard);
  caFileOverride.reset();
}

std::string TQvHTTP::CAFile() {
  {
    std::lock_guard lock(settingsGuard);
    if (caFileOverride) return *caFileOverride;
  }
  const char* value = std::getenv(kCAFileVariable);
  return value ? value : "";
}

void TQvHTTP::SetBodyLimit(int64_t Bytes) {
  bodyLimit.store(Bytes > 0 ? Bytes : kDefaultBodyLimit, std::memory_order_relaxed);
}

int64_t TQvHTTP::BodyLimit() {
  return bodyLimit.load(std::memory_order_relaxed);
}

void TQvHTTP::SetReceiveTimeout(long Seconds) {
  receiveTimeout.store(Seconds > 0 ? Seconds : kReceiveTimeoutSeconds, std::memory_order_relaxed);
}

long TQvHTTP::ReceiveTimeout() {
  return receiveTimeout.load(std::memory_order_relaxed);
}

void TQvHTTP::SetMinimumRate(long BytesPerSecond) {
  minimumRate.store(BytesPerSecond > 0 ? BytesPerSecond : kMinimumRate, std::memory_order_relaxed);
}

long TQvHTTP::MinimumRate() {
  return minimumRate.load(std::memory_order_relaxed);
}

void TQvHTTP::SetTransferDeadline(long BaseSeconds, long BytesPerSecond) {
  deadlineBase.store(BaseSeconds > 0 ? BaseSeconds : kDeadlineBaseSeconds,
                     std::memory_order_relaxed);
  deadlineRate.store(BytesPerSecond > 0 ? BytesPerSecond : kDeadlineRate,
                     std::memory_order_relaxed);
}

void TQvHTTP::SetUnsizedDeadline(long Seconds) {
  unsizedDeadline.store(Seconds > 0 ? Seconds : kUnsizedDeadlineSeconds,
                        std::memory_order_relaxed);
}

int64_t TQvHTTP::UnsizedDeadlineSeconds() {
  return unsizedDeadline.load(std::memory_order_relaxed);
}

int64_t TQvHTTP::TransferDeadlineSeconds(int64_t Size) {
  if (Size < 0) return UnsizedDeadlineSeconds();
  const int64_t rate = deadlineRate.load(std::memory_order_relaxed);
  return deadlineBase.load(std::memory_order_relaxed) + std::max<int64_t>(Size, 0) / rate;
}

std::string TQvHTTP::LastFaultText() {
  return lastFault;
}

TXNetCause TQvHTTP::LastFaultCause() {
  return lastCause;
}

namespace {
std::mutex userAgentMutex;
std::string userAgentVersion = "0";
}  // namespace

void TQvHTTP::SetUserAgentVersion(const std::string& Version) {
  std::lock_guard<std::mutex> lock(userAgentMutex);
  userAgentVersion = Version.empty() ? "0" : Version;
}

std::string TQvHTTP::UserAgent() {
  std::lock_guard<std::mutex> lock(userAgentMutex);
  return "Install/" + userAgentVersion + " (Linux; x86_64)";
}
