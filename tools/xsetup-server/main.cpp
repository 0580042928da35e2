// xsetup-server: the setup server for tests and the demo, over HTTPS on 127.0.0.1.
//
//   xsetup-server --root DIR [--port N] (--cert CERT --key KEY | --make-cert DIR)
//                 [--format 0|1] [--code N] [--cert-name NAME]... [--plain-port N]
//                 [--test-endpoints] [--log FILE] [--fault PATH=KIND]...
//
// POST /cgi/orvane/orvane.php answers the setup description: the file description.txt of the
// root, verbatim (or description-VER.txt when the request's form field "ver" is VER, digits and
// dots only, and that file exists: a setup of that version gets its own answer, so a newer
// setup is offered to the old version only), in the reply envelope with the status code --code (1 by default: the payload
// encoded by --format; 2: success without data; 3: failure; any other number is sent as it is).
// GET serves the other files of the root (search script, packages, newer setup programs) as
// static files with a content length, streamed from disk. Paths outside the root are not
// served.
//
// --make-cert DIR writes a throwaway CA (DIR/ca.pem) and a server certificate for the names of
// --cert-name (default: localhost and 127.0.0.1) and serves with it; give DIR/ca.pem to the
// client. --port 0 (the default) picks a free port. The HTTPS port is the first line of
// standard output; with --plain-port a second listener answers the same requests over plain
// HTTP and its port is the second line. Each request is logged to standard error as
// "METHOD PATH STATUS"; --log FILE appends "METHOD PATH STATUS BYTES" (the body bytes sent) to
// FILE for each request, a line written once the reply is done. SIGTERM and SIGINT stop the
// server cleanly (exit status 0).
//
// --fault PATH=KIND (repeatable) makes requests of one path misbehave, for tests; the content
// is what the path would otherwise serve (a file of the root, or the description's reply):
//   404            a 404 reply
//   cut            announces the full length, sends the first half, closes the connection
//   stall          announces the length and sends nothing after the headers (for 120 s, or
//                  until the server stops)
//   redirect-http  a 302 to the same path at an http address (the plain port, which serves it
//                  without the fault, else this port)
//   slow           sends the content at about 1 KiB/s
//   trickle        sends the content at one byte every 200 ms (5 bytes a second)
//   huge           announces a length of 1 TiB, sends the content, then holds the connection
//                  (for 120 s, or until the server stops)
//   cut-once       the first GET of the path is cut halfway (as cut); later ones are served
//                  normally, ranges included
//   reset          every GET of the path ends its connection halfway through what it
//                  announced (a ranged reply too), so the file never arrives whole
//   no-range       as cut-once, but ranges are ignored: always the whole file with status 200
//   changed        as cut-once, and the file's modification time moves on after the cut, so
//                  its ETag and Last-Modified change (as when the file is replaced)
//   busy:N         the first request of the path (GET or POST) gets 503 with "Retry-After: N"
//                  (N seconds, 0 to 86400); later ones are served normally
//
// Files are served with an ETag (size and modification time), Last-Modified and
// "Accept-Ranges: bytes"; a GET with one "Range: bytes=..." gets 206 and that part (416 when it
// starts beyond the end), unless its If-Range names another ETag or date: then the whole file.
//
// --test-endpoints adds what the transport's tests need:
//   GET  /_test/chunked/PATH   the file PATH of the root without a content length (chunked)
//   GET  /_test/redirect?to=U  302 to U (&status=N for another redirect status; &hops=N for N
//                              redirects in a row, the first N-1 to this endpoint again)
//   GET  /_test/endless        a chunked body that never ends
//   POST /_test/echo           an envelope (code 1, format 0) whose payload is the request's
//                              content type, a line feed, and the request body as received
//   POST /_test/plain          a 200 reply that is not an envelope
//   GET  /_test/agent          the request's User-Agent as the body
//
// Exit status: 0 stopped by a signal, 1 a failure (certificates, root, log), 2 a usage error, 3 a
// port in use (no port is shared with another server).
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certs.h"
#include "framework/strutil.h"
#include "net/reply.h"
#include "platform/fileversion.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPortInUse = 3;
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kDescriptionPath = "/cgi/orvane/orvane.php";
constexpr const char* kDescriptionFile = "description.txt";
constexpr size_t kPiece = 256 * 1024;  // bytes read from disk per write to the connection
constexpr time_t kWriteTimeoutSeconds = 60;
constexpr int kStallSeconds = 120;  // how long a stalled reply holds its connection at most

const char kUsage[] =
    "usage: xsetup-server --root DIR [--port N] (--cert CERT --key KEY | --make-cert DIR)\n"
    "                     [--format 0|1] [--code N] [--cert-name NAME]... [--plain-port N]\n"
    "                     [--test-endpoints]\n"
    "  --root DIR         description.txt and the files to serve\n"
    "  --port N           HTTPS port on 127.0.0.1 (0, the default: a free one; printed)\n"
    "  --cert, --key      PEM files of the server certificate and its key\n"
    "  --make-cert DIR    write a throwaway CA (DIR/ca.pem) and server certificate, use them\n"
    "  --cert-name NAME   a name for --make-cert (repeatable; default localhost, 127.0.0.1)\n"
    "  --format F         payload encoding: 0 unchanged (default), 1 base-25 digit pairs\n"
    "                     (2 and 3 are sent unchanged, like 0)\n"
    "  --code N           reply status: 1 payload (default), 2 no data, 3 failure\n"
    "  --plain-port N     also answer plain HTTP on this port (printed second; for tests)\n"
    "  --test-endpoints   add the /_test/ endpoints the transport's tests use\n"
    "  --log FILE         append one line per request: method, path, status, bytes sent\n"
    "  --fault PATH=KIND  make PATH misbehave: 404, cut, stall, redirect-http, slow,\n"
    "                     trickle, huge, cut-once, reset, no-range, changed, or busy:N\n"
    "                     (503 with Retry-After: N once)\n"
    "                     (repeatable)\n"
    "  --version          the program's version\n"
    "Exit status: 0 stopped by a signal, 1 a failure (certificates, root, log), 2 a wrong\n"
    "command line, 3 a port is in use (by another server: ports are never shared).\n";

enum class TFault {
  NotFound, Cut, Stall, RedirectHttp, Slow, Trickle, Huge, CutOnce, Reset, NoRange, Changed, Busy
};

constexpr size_t kHugeLength = size_t{1} << 40;  // what the fault "huge" announces

struct TOptions {
  fs::path root;
  int port = 0;
  std::string cert, key;
  std::optional<fs::path> makeCert;
  std::vector<std::string> certNames;
  int format = 0;
  int code = 1;
  std::optional<int> plainPort;
  bool testEndpoints = false;
  std::string logFile;
  std::map<std::string, TFault> faults;  // by request path
  std::map<std::string, int> busySeconds;  // of the paths with the fault busy:N
};

std::optional<TFault> ParseFault(const std::string& kind) {
  if (kind == "404") return TFault::NotFound;
  if (kind == "cut") return TFault::Cut;
  if (kind == "stall") return TFault::Stall;
  if (kind == "redirect-http") return TFault::RedirectHttp;
  if (kind == "slow") return TFault::Slow;
  if (kind == "trickle") return TFault::Trickle;
  if (kind == "huge") return TFault::Huge;
  if (kind == "cut-once") return TFault::CutOnce;
  if (kind == "reset") return TFault::Reset;
  if (kind == "no-range") return TFault::NoRange;
  if (kind == "changed") return TFault::Changed;
  if (kind.rfind("busy:", 0) == 0 && ParseInt64(kind.substr(5)).value_or(-1) >= 0 &&
      ParseInt64(kind.substr(5)).value_or(-1) <= 86400)
    return TFault::Busy;
  return std::nullopt;
}

// The ports in use (for redirect-http) and the request log, set up before the servers listen.
std::atomic<int> gPort{0}, gPlainPort{0};
std::FILE* gLog = nullptr;
std::mutex gLogGuard;

// Set when the server is asked to stop: a stalled or slow reply ends then.
std::atomic<bool> gStopping{false};
// The body bytes the content providers of this worker thread's current reply have sent.
thread_local uint64_t gBytesSent = 0;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "xsetup-server: %s (see xsetup-server --help)\n", problem.c_str());
  return kExitUsage;
}

std::optional<int> ParseNumber(const std::string& text, int low, int high) {
  std::optional<int64_t> n = ParseInt64(text);
  if (!n || *n < low || *n > high) return std::nullopt;
  return static_cast<int>(*n);
}

// Answers an exit status for a usage error, or nullopt.
std::optional<int> ParseArgs(int argc, char** argv, TOptions* o) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("%s\n", platform::ProgramVersionLine("xsetup-server").c_str());
    return kExitOk;
  }
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  bool haveRoot = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], value;
    if (a == "--test-endpoints") {
      o->testEndpoints = true;
      continue;
    }
    size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      value = argv[++i];
    }
    if (a == "--root") {
      o->root = value;
      haveRoot = true;
    } else if (a == "--port" || a == "--plain-port") {
      std::optional<int> port = ParseNumber(value, 0, 65535);
      if (!port) return Usage(a + " needs a port number (0 to 65535), not \"" + value + "\"");
      (a == "--port" ? o->port : o->plainPort.emplace()) = *port;
    } else if (a == "--cert") {
      o->cert = value;
    } else if (a == "--key") {
      o->key = value;
    } else if (a == "--make-cert") {
      o->makeCert = fs::path(value);
    } else if (a == "--log") {
      o->logFile = value;
    } else if (a == "--fault") {
      // PATH=KIND: the last "=" (a path may hold one), but before a busy fault's ":N".
      size_t at = value.rfind('=');
      std::optional<TFault> kind =
          at == std::string::npos ? std::nullopt : ParseFault(value.substr(at + 1));
      if (!kind || at == 0)
        return Usage(
            "--fault needs PATH=KIND with KIND 404, cut, stall, redirect-http, slow, trickle, huge, "
            "cut-once, reset, no-range, changed or busy:SECONDS, "
            "not \"" +
            value + "\"");
      std::string path = value.substr(0, at);
      if (path[0] != '/') path.insert(0, "/");
      o->faults[path] = *kind;
      if (*kind == TFault::Busy)
        o->busySeconds[path] = static_cast<int>(*ParseInt64(value.substr(at + 1 + 5)));
    } else if (a == "--cert-name") {
      o->certNames.push_back(value);
    } else if (a == "--format") {
      std::optional<int> format = ParseNumber(value, 0, 3);
      if (!format) return Usage("--format needs 0 or 1, not \"" + value + "\"");
      o->format = *format;
    } else if (a == "--code") {
      std::optional<int> code = ParseNumber(value, 0, 999999);
      if (!code) return Usage("--code needs a number, not \"" + value + "\"");
      o->code = *code;
    } else {
      return Usage(UnknownSwitchText(a,
                                     {"--root", "--port", "--cert", "--key", "--make-cert",
                                      "--cert-name", "--format", "--code", "--plain-port",
                                      "--test-endpoints", "--log", "--fault", "--help",
                                      "--version"}));
    }
  }
  if (!haveRoot) return Usage("--root is required");
  bool files = !o->cert.empty() || !o->key.empty();
  if (files && o->makeCert) return Usage("give either --cert and --key or --make-cert");
  if (!o->makeCert && (o->cert.empty() || o->key.empty()))
    return Usage("give --cert and --key, or --make-cert DIR");
  if (!o->certNames.empty() && !o->makeCert) return Usage("--cert-name belongs to --make-cert");
  if (o->certNames.empty()) o->certNames = {"localhost", "127.0.0.1"};
  return std::nullopt;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Envelope(int code, int format, const std::string& payload) {
  std::string status = "<cgi_status><code>" + std::to_string(code) + "</code>";
  if (code != 1) return status + "</cgi_status>";
  std::string data = format == 1 ? EncodeFormat1(Utf8ToUtf16(payload)) : payload;
  return status + "<format>" + std::to_string(format) + "</format></cgi_status><cgi_data>" + data +
         "</cgi_data>";
}

// The file of the root that a request path names, or nullopt (outside the root, not a file).
std::optional<fs::path> FileInRoot(const fs::path& root, const std::string& urlPath) {
  if (urlPath.size() < 2 || urlPath[0] != '/' || urlPath.find('\0') != std::string::npos)
    return std::nullopt;
  fs::path relative = fs::path(urlPath.substr(1)).lexically_normal();
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  for (const fs::path& part : relative)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path full = fs::canonical(root / relative, ec);
  if (ec) return std::nullopt;
  // A link inside the root that leads out of it is not followed.
  auto [r, f] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (r != root.end() || !fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

std::string ContentTypeOf(const fs::path& file) {
  std::string ext = LowerCase(file.extension().string());
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".xml") return "application/xml";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  return "application/octet-stream";
}

// How a file is served: ranges honoured or not, and whether the reply ends halfway.
struct TServing {
  bool ranges = true;
  bool cutHalf = false;
};

// The validators of a file: an ETag of its size and modification time, and that time as an
// HTTP date.
struct TValidators {
  std::string etag, lastModified;
};

std::optional<TValidators> ValidatorsOf(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  char date[64];
  struct tm tm;
  gmtime_r(&st.st_mtim.tv_sec, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return TValidators{etag, date};
}

// Streams a file in pieces: with its length announced (honouring one range), or chunked
// without it.
void ServeFile(const fs::path& file, const httplib::Request& req, httplib::Response& res,
               bool chunked, TServing how = {}) {
  // The ranges are decided here, not by the library (which knows no If-Range).
  httplib::Ranges ranges = req.ranges;
  const_cast<httplib::Request&>(req).ranges.clear();
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  std::optional<TValidators> validators = ValidatorsOf(file);
  if (!*in || ec || !validators) {
    res.status = 500;
    res.set_content("cannot read the file\n", "text/plain");
    return;
  }
  auto buffer = std::make_shared<std::vector<char>>(kPiece);
  res.set_header("ETag", validators->etag);
  res.set_header("Last-Modified", validators->lastModified);
  res.set_header("Accept-Ranges", how.ranges && !chunked ? "bytes" : "none");
  size_t first = 0, length = static_cast<size_t>(size);
  const std::string ifRange = req.get_header_value("If-Range");
  const bool sameFile =
      ifRange.empty() || ifRange == validators->etag || ifRange == validators->lastModified;
  if (how.ranges && !chunked && ranges.size() == 1 && sameFile) {
    auto [from, to] = ranges.front();
    if (from < 0) {  // the last `to` bytes
      from = std::max<ssize_t>(0, static_cast<ssize_t>(size) - to);
      to = static_cast<ssize_t>(size) - 1;
    } else if (to < 0 || to >= static_cast<ssize_t>(size)) {
      to = static_cast<ssize_t>(size) - 1;
    }
    if (from >= static_cast<ssize_t>(size) || from > to) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    first = static_cast<size_t>(from);
    length = static_cast<size_t>(to - from + 1);
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) +
                                        "/" + std::to_string(size));
  }
  if (chunked) {
    res.set_chunked_content_provider(
        ContentTypeOf(file), [in, buffer](size_t, httplib::DataSink& sink) {
          in->read(buffer->data(), static_cast<std::streamsize>(buffer->size()));
          std::streamsize got = in->gcount();
          if (got > 0 && !sink.write(buffer->data(), static_cast<size_t>(got))) return false;
          gBytesSent += static_cast<uint64_t>(std::max<std::streamsize>(got, 0));
          if (!*in) sink.done();
          return true;
        });
    return;
  }
  const size_t end = how.cutHalf ? length / 2 : length;  // what is sent of the announced part
  res.set_content_provider(length, ContentTypeOf(file),
                           [in, buffer, first, end](size_t offset, size_t length,
                                                    httplib::DataSink& sink) {
                             if (offset >= end) return false;  // cut: the connection ends
                             length = std::min(length, end - offset);
                             if (static_cast<size_t>(in->tellg()) != first + offset)
                               in->seekg(static_cast<std::streamoff>(first + offset));
                             size_t want = std::min(length, buffer->size());
                             in->read(buffer->data(), static_cast<std::streamsize>(want));
                             std::streamsize got = in->gcount();
                             if (got <= 0)
                               return false;  // the file shrank under us: end the connection
                             if (!sink.write(buffer->data(), static_cast<size_t>(got)))
                               return false;
                             gBytesSent += static_cast<uint64_t>(got);
                             return true;
                           });
}

const char* StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

// The description a POST gets: description-VER.txt for a form field "ver" of digits and dots
// when that file exists, else description.txt.
fs::path DescriptionFileFor(const httplib::Request& req, const fs::path& root) {
  httplib::Params form;
  httplib::detail::parse_query_text(req.body, form);
  auto field = form.find("ver");
  const std::string version = field == form.end() ? std::string() : field->second;
  const bool plain = !version.empty() && version.size() <= 32 &&
                     std::all_of(version.begin(), version.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                     version.find("..") == std::string::npos;
  if (plain) {
    fs::path own = root / ("description-" + version + ".txt");
    std::error_code ec;
    if (fs::is_regular_file(own, ec)) return own;
  }
  return root / kDescriptionFile;
}

// What a path serves when it has no fault: the description's reply to its POST, or a file of
// the root to GET; nullopt for anything else.
std::optional<std::string> ContentOf(const httplib::Request& req, const TOptions& o,
                                     const fs::path& root) {
  if (req.method == "POST" && req.path == kDescriptionPath) {
    std::optional<std::string> description = ReadWholeFile(DescriptionFileFor(req, root));
    if (!description) return std::nullopt;
    return Envelope(o.code, o.format, *description);
  }
  if (req.method != "GET") return std::nullopt;
  std::optional<fs::path> file = FileInRoot(root, req.path);
  if (!file) return std::nullopt;
  return ReadWholeFile(*file);
}

// Sleeps in small steps; answers false when the server is stopping.
bool Pause(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    if (gStopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !gStopping;
}

// How many GETs of each path with a fault came (for cut-once and changed).
std::mutex gSeenGuard;
std::map<std::string, int> gSeen;

int CountRequest(const std::string& path) {
  std::lock_guard lock(gSeenGuard);
  return ++gSeen[path];
}

// Moves a file's modification time on by two seconds (its validators change with it).
void TouchLater(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 2;
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Answers a request of a path with a fault.
void ServeFault(TFault fault, const httplib::Request& req, const TOptions& o, const fs::path& root,
                httplib::Response& res) {
  if (fault == TFault::NotFound) {
    res.status = 404;
    return;
  }
  if (fault == TFault::CutOnce || fault == TFault::Reset || fault == TFault::NoRange ||
      fault == TFault::Changed) {
    std::optional<fs::path> file =
        req.method == "GET" ? FileInRoot(root, req.path) : std::optional<fs::path>();
    if (!file) {
      res.status = 404;
      return;
    }
    const bool first = CountRequest(req.path) == 1;
    TServing how;
    how.ranges = fault != TFault::NoRange;
    how.cutHalf = fault == TFault::Reset || first;
    ServeFile(*file, req, res, false, how);
    if (first && fault == TFault::Changed) TouchLater(*file);
    return;
  }
  if (fault == TFault::RedirectHttp) {
    const int port = gPlainPort ? gPlainPort.load() : gPort.load();
    res.set_redirect("http://" + std::string(kHost) + ":" + std::to_string(port) + req.target, 302);
    return;
  }
  std::optional<std::string> content = ContentOf(req, o, root);
  if (!content) {
    res.status = 404;
    return;
  }
  auto bytes = std::make_shared<std::string>(std::move(*content));
  const size_t size = fault == TFault::Huge ? kHugeLength : bytes->size();
  res.set_content_provider(
      size, ContentTypeOf(req.path),
      [fault, bytes](size_t offset, size_t, httplib::DataSink& sink) {
        switch (fault) {
          case TFault::Cut: {  // the first half, then the connection ends
            const size_t half = bytes->size() / 2;
            if (offset < half && sink.write(bytes->data() + offset, half - offset))
              gBytesSent += half - offset;
            return false;
          }
          case TFault::Stall:  // nothing after the headers, until the client's time-out
            // (the library cannot tell when the client hangs up, so the stall has an end)
            Pause(std::chrono::seconds(kStallSeconds));
            return false;
          case TFault::Slow: {  // 100 bytes every 100 ms
            const size_t n = std::min<size_t>(100, bytes->size() - offset);
            if (!Pause(std::chrono::milliseconds(100)) || !sink.write(bytes->data() + offset, n))
              return false;
            gBytesSent += n;
            return true;
          }
          case TFault::Trickle: {  // one byte every 200 ms
            if (offset >= bytes->size() || !Pause(std::chrono::milliseconds(200)) ||
                !sink.write(bytes->data() + offset, 1))
              return false;
            gBytesSent += 1;
            return true;
          }
          case TFault::Huge: {  // the content, then nothing of the rest it announced
            if (offset < bytes->size() &&
                sink.write(bytes->data() + offset, bytes->size() - offset))
              gBytesSent += bytes->size() - offset;
            Pause(std::chrono::seconds(kStallSeconds));
            return false;
          }
          default:
            return false;
        }
      });
}

// The busy fault of the request's path: its first request is answered 503 with Retry-After
// (true); later ones, and paths without it, are left to be served (false).
bool AnswerBusy(const TOptions& o, const httplib::Request& req, httplib::Response& res) {
  auto busy = o.busySeconds.find(req.path);
  if (busy == o.busySeconds.end() || CountRequest(req.path) > 1) return false;
  res.status = 503;
  res.set_header("Retry-After", std::to_string(busy->second));
  res.set_content("busy\n", "text/plain");
  return true;
}

// Faults are served by the HTTPS listener only, so that the http address of redirect-http
// answers with the real content.
void AddRoutes(httplib::Server& server, const TOptions& o, const fs::path& root, bool faults) {
  server.set_pre_routing_handler(
      [&o, root, faults](const httplib::Request& req, httplib::Response& res) {
        gBytesSent = 0;
        if (!faults) return httplib::Server::HandlerResponse::Unhandled;
        auto fault = o.faults.find(req.path);
        if (fault == o.faults.end()) return httplib::Server::HandlerResponse::Unhandled;
        // A busy POST is answered by its route, once its body has been read.
        if (fault->second == TFault::Busy)
          return req.method != "POST" && AnswerBusy(o, req, res)
                     ? httplib::Server::HandlerResponse::Handled
                     : httplib::Server::HandlerResponse::Unhandled;
        ServeFault(fault->second, req, o, root, res);
        return httplib::Server::HandlerResponse::Handled;
      });

  server.Post(kDescriptionPath, [&o, root, faults](const httplib::Request& req,
                                                   httplib::Response& res) {
    if (faults && AnswerBusy(o, req, res)) return;
    std::optional<std::string> description = ReadWholeFile(DescriptionFileFor(req, root));
    if (!description) {
      res.status = 500;
      res.set_content("the server has no description.txt\n", "text/plain");
      return;
    }
    res.set_content(Envelope(o.code, o.format, *description), "text/plain; charset=utf-8");
  });

  if (o.testEndpoints) {
    server.Get("/_test/chunked(/.+)", [root](const httplib::Request& req, httplib::Response& res) {
      std::optional<fs::path> file = FileInRoot(root, req.matches[1].str());
      if (file)
        ServeFile(*file, req, res, true);
      else
        res.status = 404;
    });
    server.Get("/_test/redirect", [](const httplib::Request& req, httplib::Response& res) {
      std::optional<int> status = ParseNumber(req.get_param_value("status"), 300, 399);
      std::optional<int> hops = ParseNumber(req.get_param_value("hops"), 1, 1000);
      std::string to = req.get_param_value("to");
      if (hops.value_or(1) > 1) {  // the next hop is this endpoint again, as a relative address
        to = "/_test/redirect?to=" + httplib::detail::encode_query_param(to) +
             "&hops=" + std::to_string(*hops - 1) +
             "&status=" + std::to_string(status.value_or(302));
      }
      res.set_redirect(to, status.value_or(302));
      res.set_content("redirected to " + to + "\n", "text/plain");  // a body the client skips
    });
    server.Get("/_test/endless", [](const httplib::Request&, httplib::Response& res) {
      auto zeros = std::make_shared<std::vector<char>>(kPiece, '\0');
      res.set_chunked_content_provider("application/octet-stream",
                                       [zeros](size_t, httplib::DataSink& sink) {
                                         return sink.write(zeros->data(), zeros->size());
                                       });
    });
    server.Post("/_test/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string payload = req.get_header_value("Content-Type") + "\n" + req.body;
      res.set_content(Envelope(1, 0, payload), "text/plain; charset=utf-8");
    });
    server.Get("/_test/agent", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent"), "text/plain; charset=utf-8");
    });
    server.Post("/_test/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("this reply has no envelope\n", "text/plain");
    });
  }

  server.Get("/.*", [root](const httplib::Request& req, httplib::Response& res) {
    std::optional<fs::path> file = FileInRoot(root, req.path);
    if (file)
      ServeFile(*file, req, res, false);
    else
      res.status = 404;
  });

  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    std::string text = std::to_string(res.status) + " " + StatusText(res.status);
    res.set_content(
        "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>\n",
        "text/html; charset=utf-8");
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    if (!gLog) return;
    const uint64_t bytes = req.method == "HEAD" ? 0
                           : res.body.empty()   ? gBytesSent
                                                : res.body.size();
    std::lock_guard lock(gLogGuard);
    std::fprintf(gLog, "%s %s %d %llu\n", req.method.c_str(), req.path.c_str(), res.status,
                 static_cast<unsigned long long>(bytes));
    std::fflush(gLog);
  });
}

void ExclusiveSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
  // A reply's headers and body are written apart: without this the body of a small reply waits
  // for the client's delayed acknowledgement of the headers (40 ms). Accepted sockets inherit it.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const void*>(&yes), sizeof yes);
}

// Binds Server to Port on kHost (0: a free port); on failure prints why and answers the exit
// status.
std::optional<int> Bind(httplib::Server& server, int port, int* bound) {
  errno = 0;
  *bound = port == 0 ? server.bind_to_any_port(kHost) : port;
  if (*bound > 0 && (port == 0 || server.bind_to_port(kHost, port))) return std::nullopt;
  const int error = errno;
  if (error == EADDRINUSE) {
    std::fprintf(stderr,
                 "xsetup-server: port %d on %s is in use (%s): stop the program that listens "
                 "there or give another --port\n",
                 port, kHost, std::strerror(error));
    return kExitPortInUse;
  }
  std::fprintf(stderr, "xsetup-server: cannot listen on %s:%d%s%s\n", kHost, port,
               error ? ": " : "", error ? std::strerror(error) : "");
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (std::optional<int> rc = ParseArgs(argc, argv, &o)) return *rc;

  std::error_code ec;
  fs::path root = fs::canonical(o.root, ec);
  if (ec || !fs::is_directory(root)) {
    std::fprintf(stderr, "xsetup-server: the root %s is not a folder\n", o.root.c_str());
    return kExitFailure;
  }
  if (o.format == 1) {
    std::optional<std::string> description = ReadWholeFile(root / kDescriptionFile);
    std::u16string units = description ? Utf8ToUtf16(*description) : std::u16string();
    if (std::any_of(units.begin(), units.end(), [](char16_t u) { return u >= 625; }))
      std::fprintf(stderr,
                   "xsetup-server: warning: format 1 cannot carry characters beyond "
                   "U+0270 of description.txt\n");
  }
  if (!o.logFile.empty()) {
    gLog = std::fopen(o.logFile.c_str(), "a");
    if (!gLog) {
      std::fprintf(stderr, "xsetup-server: cannot write the log %s: %s\n", o.logFile.c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
  }
  if (o.makeCert) {
    TServerCertificates files;
    std::string error;
    if (!MakeCertificates(*o.makeCert, o.certNames, &files, &error)) {
      std::fprintf(stderr, "xsetup-server: %s\n", error.c_str());
      return kExitFailure;
    }
    o.cert = files.Certificate.string();
    o.key = files.Key.string();
  }

  // Signals are taken by one thread with sigwait; every other thread (the servers' pools
  // included, which inherit the mask) keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up ends its connection, not the server

  httplib::SSLServer secure(o.cert.c_str(), o.key.c_str());
  if (!secure.is_valid()) {
    std::fprintf(stderr, "xsetup-server: cannot use the certificate %s with the key %s\n",
                 o.cert.c_str(), o.key.c_str());
    return kExitFailure;
  }
  std::unique_ptr<httplib::Server> plain;
  if (o.plainPort) plain = std::make_unique<httplib::Server>();
  AddRoutes(secure, o, root, true);
  if (plain) AddRoutes(*plain, o, root, false);
  // A client on a busy machine may leave its socket unread for a while (reserving the memory
  // of a large body, say); the library's 5 s would end such a transfer.
  secure.set_write_timeout(kWriteTimeoutSeconds, 0);
  if (plain) plain->set_write_timeout(kWriteTimeoutSeconds, 0);

  // Each listening socket is this server's alone: address reuse for a quick restart, but no
  // SO_REUSEPORT, so that a second server on a busy port fails instead of sharing it.
  secure.set_socket_options(&ExclusiveSocketOptions);
  if (plain) plain->set_socket_options(&ExclusiveSocketOptions);
  int port = 0;
  if (std::optional<int> rc = Bind(secure, o.port, &port)) return *rc;
  int plainPort = 0;
  if (plain)
    if (std::optional<int> rc = Bind(*plain, *o.plainPort, &plainPort)) return *rc;
  gPort = port;
  gPlainPort = plainPort;
  std::printf("%d\n", port);
  if (plain) std::printf("%d\n", plainPort);
  std::fflush(stdout);

  std::atomic<bool> listening{true};
  std::atomic<bool> stopRequested{false};
  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopRequested = true;
    gStopping = true;
    // stop() only acts on a running server: repeat until both have left their loops.
    while (listening) {
      secure.stop();
      if (plain) plain->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::atomic<bool> plainListening{plain != nullptr};
  std::thread plainLoop;
  if (plain)
    plainLoop = std::thread([&] {
      plain->listen_after_bind();
      plainListening = false;
    });
  secure.listen_after_bind();
  while (plainListening) {
    plain->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (plainLoop.joinable()) plainLoop.join();
  listening = false;
  if (!stopRequested) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  if (gLog) std::fclose(gLog);
  if (!stopRequested) {
    std::fprintf(stderr, "xsetup-server: the server stopped unexpectedly\n");
    return kExitFailure;
  }
  return kExitOk;
}
