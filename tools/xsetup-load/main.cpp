// xsetup-load: N setups at once against a setup server on this machine, for load tests.
//
//   xsetup-load --server https://127.0.0.1:PORT [--ca FILE] [--setups N] [--conversations M]
//               [--seconds S] [--app ID] [--ver V] [--split BYTES] [--no-jitter]
//
// Each setup is one conversation as the setup program holds it, on one connection that it
// keeps: the description's POST (app and ver as a form), then, when the description names a
// signed release manifest (<release>), the manifest's signature and the manifest, and for every
// package of <files> in order its signature (ADDRESS.minisig, only without a release) and the
// package in two ranges as an update fetches it ("Range: bytes=0-SPLIT-1", then "bytes=SPLIT-"; a server without ranges
// sends it whole at once). A busy reply (503 or 429 with Retry-After) is waited out as the
// setup does: the seconds asked plus up to half of them more at random, then the same request
// again (--no-jitter: exactly the seconds asked, to show what the jitter spares a server).
//
// --setups N conversations run at once (10 by default); --conversations M in all (N by
// default): a setup that has finished starts the next until M have started. The run stops by
// itself when all M are over or after --seconds S (60 by default; what is not over then counts
// as an error). Only loopback servers are played against (127.0.0.0/8, [::1], localhost):
// anything else is refused before a request is made.
//
// Standard output, one line of NAME=VALUE fields:
//   setups conversations completed errors busy seconds conversations_per_s desc_p50_ms
//   desc_p99_ms conv_p50_ms conv_p99_ms bytes bytes_per_s
// desc_* is the description's reply (its last try), conv_* a whole conversation, bytes the
// bodies received. The first errors are described on standard error.
//
// Exit status: 0 every conversation completed without an error, 1 otherwise, 2 a wrong
// command line (or a server that is not on this machine).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/objects.h"
#include "framework/strutil.h"
#include "net/reply.h"
#include "net/url.h"
#include "persistence/streams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0, kExitErrors = 1, kExitUsage = 2;
constexpr const char* kDescriptionPath = "/cgi/orvane/orvane.php";

struct TOptions {
  std::string server;  // https://HOST:PORT
  std::string ca;
  int setups = 10;
  int conversations = 0;  // 0: setups
  double seconds = 60;
  std::string app = "tervik";
  std::string ver = "5.3";
  long long split = 64 * 1024;
  bool jitter = true;  // --no-jitter: every busy setup comes back at the very second asked
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "xsetup-load: %s\n", problem.c_str());
  return kExitUsage;
}

// The host of an https://HOST[:PORT] address ("" when it is none).
std::string HostOf(const std::string& url) {
  const std::optional<TXUrl> parts = ParseUrl(url);
  if (!parts || (parts->Scheme != "https" && parts->Scheme != "http")) return {};
  return parts->Host;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  return a == 127 && b <= 255 && c <= 255 && d <= 255;
}

// One request of a conversation.
struct TStep {
  std::string url;
  bool post = false;
  long long from = -1, to = -1;  // a range (to -1: to the end); from -1: none
  bool description = false;
};

struct TSetup {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<TStep> steps;
  size_t step = 0;
  std::string body;           // of the description's reply
  long long received = 0;     // bytes of the current reply
  std::string retryAfter;     // of the current reply
  long long rangeTotal = -1;  // of the current reply's Content-Range
  Clock::time_point started, sent;
  Clock::time_point wakeAt{};  // a busy wait ends then
  bool active = false, waiting = false;
};

struct TStats {
  int started = 0, completed = 0, errors = 0, busy = 0, reported = 0;
  long long bytes = 0;
  std::vector<double> descMs, convMs;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<TSetup*>(user);
  const size_t n = size * count;
  s->received += static_cast<long long>(n);
  if (s->steps[s->step].description && s->body.size() < (1u << 20)) s->body.append(data, n);
  return n;
}

size_t Header(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<TSetup*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto value = [&line](const char* name) -> const char* {
    const size_t len = std::strlen(name);
    return line.size() > len && SameText(line.substr(0, len), name) ? line.c_str() + len : nullptr;
  };
  if (line.rfind("HTTP/", 0) == 0) {
    s->retryAfter.clear();
    s->rangeTotal = -1;
  } else if (const char* v = value("retry-after:")) {
    s->retryAfter = std::string(Trim(v));
  } else if (const char* v = value("content-range:")) {
    const char* slash = std::strchr(v, '/');
    if (slash) s->rangeTotal = std::atoll(slash + 1);
  }
  return n;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

class TPlayer {
 public:
  explicit TPlayer(const TOptions& o)
      : o_(o), multi_(curl_multi_init()), setups_(o.setups), form_("app=" + o.app + "&ver=" + o.ver) {}
  ~TPlayer() {
    for (TSetup& s : setups_) {
      if (s.easy) {
        if (s.active) curl_multi_remove_handle(multi_, s.easy);
        curl_easy_cleanup(s.easy);
      }
      curl_slist_free_all(s.headers);
    }
    curl_multi_cleanup(multi_);
  }

  int Run() {
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(static_cast<long long>(o_.seconds * 1000));
    const int total = o_.conversations > 0 ? o_.conversations : o_.setups;
    for (TSetup& s : setups_) {
      s.easy = curl_easy_init();
      if (stats_.started < total) Begin(s);
    }
    while (Clock::now() < end) {
      bool any = false;
      for (TSetup& s : setups_) {
        if (s.waiting && Clock::now() >= s.wakeAt) {
          s.waiting = false;
          Issue(s);
        }
        any = any || s.active || s.waiting;
      }
      if (!any) break;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        TSetup* s = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &s);
        curl_multi_remove_handle(multi_, m->easy_handle);
        s->active = false;
        Done(*s, m->data.result);
        if (!s->active && !s->waiting && stats_.started < total) Begin(*s);
      }
      curl_multi_poll(multi_, nullptr, 0, 20, nullptr);
    }
    // What is not over by now counts as an error.
    for (TSetup& s : setups_)
      if (s.active || s.waiting) Error(s, "not over after " + std::to_string(o_.seconds) + " s");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "setups=%d conversations=%d completed=%d errors=%d busy=%d seconds=%.3f "
        "conversations_per_s=%.1f desc_p50_ms=%.2f desc_p99_ms=%.2f conv_p50_ms=%.2f "
        "conv_p99_ms=%.2f bytes=%lld bytes_per_s=%.0f\n",
        o_.setups, total, stats_.completed, stats_.errors + (total - stats_.started), stats_.busy,
        seconds, stats_.completed / seconds, Percentile(stats_.descMs, 0.5),
        Percentile(stats_.descMs, 0.99), Percentile(stats_.convMs, 0.5),
        Percentile(stats_.convMs, 0.99), stats_.bytes, static_cast<double>(stats_.bytes) / seconds);
    std::fflush(stdout);
    return stats_.completed == total && stats_.errors == 0 ? kExitOk : kExitErrors;
  }

 private:
  void Begin(TSetup& s) {
    ++stats_.started;
    s.steps = {{o_.server + kDescriptionPath, true, -1, -1, true}};
    s.step = 0;
    s.body.clear();
    s.started = Clock::now();
    Issue(s);
  }

  void Issue(TSetup& s) {
    const TStep& step = s.steps[s.step];
    CURL* e = s.easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, step.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!o_.ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o_.ca.c_str());
    if (step.post) curl_easy_setopt(e, CURLOPT_POSTFIELDS, form_.c_str());  // read while it runs
    if (step.from >= 0) {
      range_[&s - setups_.data()] = std::to_string(step.from) + "-" +
                                    (step.to >= 0 ? std::to_string(step.to) : std::string());
      curl_easy_setopt(e, CURLOPT_RANGE, range_[&s - setups_.data()].c_str());
    }
    s.received = 0;
    s.retryAfter.clear();
    s.rangeTotal = -1;
    s.sent = Clock::now();
    curl_multi_add_handle(multi_, e);
    s.active = true;
  }

  void Error(TSetup& s, const std::string& why) {
    s.active = s.waiting = false;
    ++stats_.errors;
    if (stats_.reported++ < 5)
      std::fprintf(stderr, "xsetup-load: %s: %s\n", s.steps[s.step].url.c_str(), why.c_str());
  }

  void Done(TSetup& s, CURLcode result) {
    TStep& step = s.steps[s.step];
    if (result != CURLE_OK) return Error(s, curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
    if ((status == 503 || status == 429) && !s.retryAfter.empty() &&
        s.retryAfter.find_first_not_of("0123456789") == std::string::npos) {
      ++stats_.busy;
      const long long seconds = std::min<long long>(std::atoll(s.retryAfter.c_str()), 300);
      const long long base = std::max<long long>(seconds, 1) * 1000;
      const long long ms =
          base + (o_.jitter ? std::uniform_int_distribution<long long>(0, base / 2)(random_) : 0);
      s.wakeAt = Clock::now() + std::chrono::milliseconds(ms);
      s.waiting = true;
      if (step.description) s.body.clear();
      return;
    }
    if (status < 200 || status > 299)
      return Error(s, "HTTP status " + std::to_string(status));
    stats_.bytes += s.received;
    if (step.description) {
      stats_.descMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s.sent).count());
      TXOwn<TXReplyFiler> filer = New<TXReplyFiler>();
      filer->Body->WriteBuffer(s.body.data(), static_cast<int64_t>(s.body.size()));
      if (!filer->Parse())
        return Error(s, "the description's reply is not a valid envelope: \"" +
                            s.body.substr(0, 120) + "\"");
      const std::string manifest = ExtractTag(filer->Data, "release");
      std::vector<std::string> files = SplitList(ExtractTag(filer->Data, "files"));
      if (files.empty() && manifest.empty()) return Error(s, "the description names no files");
      if (!manifest.empty()) {
        s.steps.push_back({manifest + ".minisig"});
        s.steps.push_back({manifest});
      }
      for (const std::string& file : files) {
        if (manifest.empty()) s.steps.push_back({file + ".minisig"});
        s.steps.push_back({file, false, 0, o_.split - 1});
      }
    } else if (step.from == 0 && status == 206 && s.rangeTotal > o_.split) {
      // The rest of the package, as an update continues it.
      s.steps.insert(s.steps.begin() + static_cast<long>(s.step) + 1,
                     TStep{step.url, false, o_.split, -1});
    }
    if (++s.step < s.steps.size()) return Issue(s);
    ++stats_.completed;
    stats_.convMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s.started).count());
  }

  const TOptions& o_;
  CURLM* multi_;
  std::vector<TSetup> setups_;
  std::map<long, std::string> range_;  // of each setup's current request
  const std::string form_;              // the description's form, the same for every setup
  TStats stats_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], value;
    if (a == "--help" || a == "-h") {
      std::fputs("usage: xsetup-load --server https://127.0.0.1:PORT [--ca FILE] [--setups N]\n"
                 "                   [--conversations M] [--seconds S] [--app ID] [--ver V]\n"
                 "                   [--split BYTES] [--no-jitter]\n",
                 stdout);
      return kExitOk;
    }
    if (a == "--no-jitter") {
      o.jitter = false;
      continue;
    }
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      value = argv[++i];
    }
    auto number = [&](long long low, long long high) -> std::optional<long long> {
      std::optional<int64_t> n = ParseInt64(value);
      if (!n || *n < low || *n > high) return std::nullopt;
      return *n;
    };
    if (a == "--server") {
      o.server = value;
      while (!o.server.empty() && o.server.back() == '/') o.server.pop_back();
    } else if (a == "--ca") {
      o.ca = value;
    } else if (a == "--setups") {
      auto n = number(1, 10000);
      if (!n) return Usage("--setups needs a number from 1 to 10000, not \"" + value + "\"");
      o.setups = static_cast<int>(*n);
    } else if (a == "--conversations") {
      auto n = number(1, 10000000);
      if (!n) return Usage("--conversations needs a number from 1, not \"" + value + "\"");
      o.conversations = static_cast<int>(*n);
    } else if (a == "--seconds") {
      auto n = number(1, 3600);
      if (!n) return Usage("--seconds needs a number from 1 to 3600, not \"" + value + "\"");
      o.seconds = static_cast<double>(*n);
    } else if (a == "--app") {
      o.app = value;
    } else if (a == "--ver") {
      o.ver = value;
    } else if (a == "--split") {
      auto n = number(1, int64_t{1} << 40);
      if (!n) return Usage("--split needs a number of bytes from 1, not \"" + value + "\"");
      o.split = *n;
    } else {
      return Usage(UnknownSwitchText(a, {"--server", "--ca", "--setups", "--conversations",
                                         "--seconds", "--app", "--ver", "--split",
                                         "--no-jitter", "--help"}));
    }
  }
  if (o.server.empty()) return Usage("--server is required");
  if (!IsLoopback(HostOf(o.server)))
    return Usage("only a server on this machine is played against (127.0.0.1, [::1], "
                 "localhost), not \"" + o.server + "\"");
  if (o.conversations > 0 && o.conversations < o.setups) o.setups = o.conversations;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Usage("libcurl does not start");
  int code;
  {
    TPlayer player(o);
    code = player.Run();
  }
  curl_global_cleanup();
  return code;
}
