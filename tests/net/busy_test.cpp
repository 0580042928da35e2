// A busy server waited out: Retry-After read in each of its forms, the jitter's bounds, the
// waits' bounds, and the transport and the verified download against the real setup server's
// busy fault.
#include "net/busy.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/eventlog.h"
#include "framework/persistent.h"
#include "net/download.h"
#include "net/http.h"
#include "net/programs.h"
#include "net/signing.h"
#include "platform/clock.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "tasks/future.h"

namespace {

namespace fs = std::filesystem;
using nettest::TKeyPair;
using nettest::TSetupServer;

// 1994-11-06 08:49:37 UTC, the date HTTP's three date forms are usually shown with.
constexpr int64_t kExampleDate = 784111777;

// Records the events of one kind while it lives.
class TEvents : public IXEventSink {
 public:
  explicit TEvents(std::string Kind) : kind_(std::move(Kind)) {}
  void Event(std::string_view Kind, std::string_view Text) override {
    std::lock_guard lock(guard_);
    if (Kind == kind_) lines_.emplace_back(Text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(guard_);
    return lines_;
  }

 private:
  std::string kind_;
  std::mutex guard_;
  std::vector<std::string> lines_;
};

struct TSinkScope {
  explicit TSinkScope(std::shared_ptr<IXEventSink> sink) : previous(SetEventSink(sink)) {}
  ~TSinkScope() { SetEventSink(previous); }
  std::shared_ptr<IXEventSink> previous;
};

// The jitter source fixed for a scope.
struct TJitterScope {
  explicit TJitterScope(double value) { SetJitterSource([value] { return value; }); }
  ~TJitterScope() { SetJitterSource(nullptr); }
};

// The wait in ms a "busy" event names ("... trying again in 1234 ms").
std::optional<int64_t> WaitOf(const std::string& line) {
  const std::string marker = "trying again in ";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(line.substr(at + marker.size()));
}

TEST(RetryAfterTest, SecondsAndEachDateFormAreRead) {
  struct Case {
    const char* value;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"20", 20},
      {"  7\t", 7},
      {"0", 0},
      {"99999999999999999999", 999999999999},  // far beyond any cap, not an overflow
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30},
      {"Sun Nov  6 08:50:07 1994", 30},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},  // already past
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
      {"Sun, 06 Foo 1994 08:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT trailing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseRetryAfter(c.value, kExampleDate), c.seconds);
  }
  // A date far from the example: the days of the years between are counted (leap years too).
  EXPECT_EQ(ParseRetryAfter("Tue, 29 Feb 2028 12:00:10 GMT", 1835438400), 10);
}

TEST(JitterTest, EveryDelayGetsUpToHalfOfItMoreAndNeverLess) {
  struct Case {
    double random;
    int64_t base, delay;
  } cases[] = {
      {0.0, 1000, 1000}, {0.5, 1000, 1250}, {0.9999999, 1000, 1500},
      {0.0, 20000, 20000}, {0.9999999, 20000, 30000}, {0.5, 0, 0},
      {1.0, 1000, 1500},  // a source beyond its range is held to it
      {-3.0, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.random << " of " << c.base);
    TJitterScope fixed(c.random);
    EXPECT_EQ(JitteredDelayMs(c.base), c.delay);
  }
  // The program's own source: within the bounds, and not one value for everyone.
  std::vector<int64_t> seen;
  for (int i = 0; i < 200; ++i) seen.push_back(JitteredDelayMs(20000));
  for (int64_t d : seen) {
    EXPECT_GE(d, 20000);
    EXPECT_LE(d, 30000);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 100) << "spread, not one value";
}

// Replies that are no busy server's are left to the caller, and waits beyond the bounds are not
// begun: none of these cases waits.
TEST(BusyWaiterTest, OnlyBusyRepliesWithinTheBoundsAreWaitedOut) {
  auto events = std::make_shared<TEvents>("busy");
  TSinkScope sink(events);
  platform::TWallClockOverride clock({kExampleDate, 0});
  struct Case {
    const char* name;
    long status;
    std::string retryAfter;
    int64_t deadlineInMs;  // 0: none
    const char* gaveUp;    // "" none
  } cases[] = {
      {"a 503 without Retry-After", 503, "", 0, ""},
      {"a 500 with Retry-After", 500, "1", 0, ""},
      {"a 200", 200, "1", 0, ""},
      {"an unreadable Retry-After", 429, "later", 0, ""},
      {"past the run's deadline", 429, "2", 500, "would pass the run's deadline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBusyDeadline(c.deadlineInMs ? platform::MonotonicNs() + c.deadlineInMs * 1000000 : 0);
    TXBusyWaiter waiter("https://127.0.0.1:1/a.pkg");
    const int64_t before = platform::MonotonicNs();
    EXPECT_FALSE(waiter.WaitOut(c.status, c.retryAfter));
    EXPECT_LT(platform::MonotonicNs() - before, int64_t{900} * 1000000) << "no wait begun";
    EXPECT_EQ(waiter.Waits(), 0);
    if (*c.gaveUp) {
      EXPECT_NE(waiter.GaveUp().find(c.gaveUp), std::string::npos) << waiter.GaveUp();
    } else {
      EXPECT_EQ(waiter.GaveUp(), "");
    }
  }
  SetBusyDeadline(0);
  // Only the waiter that gave up said so.
  EXPECT_EQ(events->Lines().size(), 1u);
}

// The waits of one request add up to the limit (five minutes): a Retry-After beyond it, in
// seconds or as a date, is waited only up to it, the last wait is cut to what is left, and a
// server still busy then is given up. A cancelled wait ends at once.
TEST(BusyWaiterTest, TheWaitsOfOneRequestStayWithinTheLimitAndCancelEndsThem) {
  TJitterScope most(0.9999999);
  platform::TWallClockOverride clock({kExampleDate, 0});
  std::vector<int64_t> notices;
  TXBusyNoticeScope notice([&](int64_t seconds) { notices.push_back(seconds); });
  std::atomic<bool> cancel{true};
  for (const char* beyond : {"3600", "Sun, 06 Nov 1994 09:49:37 GMT"}) {
    SCOPED_TRACE(beyond);
    notices.clear();
    TXBusyWaiter cancelled("https://127.0.0.1:1/a.pkg", &cancel);
    EXPECT_FALSE(cancelled.WaitOut(503, beyond));
    EXPECT_EQ(cancelled.GaveUp(), "the transfer was cancelled");
    EXPECT_EQ(notices, std::vector<int64_t>{300}) << "told before the wait, cut to the limit";
  }

  // A limit of 2.5 s: a second and a half (the most jitter adds), one second (what is left),
  // then given up. The date is a second ahead of the wall clock the test set.
  SetBusyWaitLimitMs(2500);
  notices.clear();
  auto events = std::make_shared<TEvents>("busy");
  TSinkScope sink(events);
  TXBusyWaiter waiter("https://127.0.0.1:1/a.pkg");
  EXPECT_TRUE(waiter.WaitOut(429, "Sun, 06 Nov 1994 08:49:38 GMT"));
  EXPECT_EQ(waiter.WaitedMs(), 1500);
  EXPECT_TRUE(waiter.WaitOut(503, "1"));
  EXPECT_EQ(waiter.WaitedMs(), 2500);
  EXPECT_FALSE(waiter.WaitOut(503, "1"));
  EXPECT_EQ(waiter.Waits(), 2);
  EXPECT_NE(waiter.GaveUp().find("still busy after setup waited 2 seconds, the most it waits"),
            std::string::npos)
      << waiter.GaveUp();
  EXPECT_EQ(notices, (std::vector<int64_t>{2, 1}));
  const std::vector<std::string> lines = events->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("https://127.0.0.1:1/a.pkg: the server is busy (HTTP status 429, "
                          "Retry-After: Sun, 06 Nov 1994 08:49:38 GMT); trying again in 1500 ms"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("trying again in 1000 ms"), std::string::npos) << lines[1];
  SetBusyWaitLimitMs(0);
}

class BusyServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
  void TearDown() override {
    TQvHTTP::ResetCAFile();
    SetJitterSource(nullptr);
  }
  void StartServer(std::vector<std::string> args) {
    ASSERT_TRUE(server_.Start(args)) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());
  }
  static std::vector<std::string> WithoutBytes(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
  }
  TSetupServer server_;
};

// The busy fault against each request the setup makes: the description's POST, a package's
// signature and the package itself. Each is asked again once, after the server's second and
// its jitter (within its bounds), and arrives; the wait is told and logged.
TEST_F(BusyServerTest, EachRequestOfTheSetupWaitsOutABusyServerOnceAndArrives) {
  testsupport::TempDir dir;
  TKeyPair key;
  const fs::path keyFile = dir.Path() / "trusted.pub";
  testsupport::WriteFileBytes(keyFile, FormatPublicKey(key.Public));
  TXTrustedKeys keys;
  std::string error;
  ASSERT_TRUE(TXTrustedKeys::Load({{}, {keyFile.string()}, {}}, &keys, &error)) << error;
  const std::string data(40000, 'p');
  struct Case {
    const char* path;
    std::vector<std::string> requests;
  } cases[] = {
      {"/cgi/orvane/orvane.php",
       {"POST /cgi/orvane/orvane.php 503", "POST /cgi/orvane/orvane.php 200"}},
      {"/a.pkg.minisig", {"GET /a.pkg.minisig 503", "GET /a.pkg.minisig 200", "GET /a.pkg 200"}},
      {"/a.pkg", {"GET /a.pkg.minisig 200", "GET /a.pkg 503", "GET /a.pkg 200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TSetupServer& server = server_;
    server.Stop();
    server.WriteFile("description.txt", "<files>a.pkg</files>");
    server.WriteFile("a.pkg", data);
    server.WriteFile("a.pkg.minisig", key.SignFile(data, "a.pkg"));
    ASSERT_NO_FATAL_FAILURE(StartServer({"--fault", std::string(c.path) + "=busy:1"}));
    auto events = std::make_shared<TEvents>("busy");
    TSinkScope sink(events);
    std::vector<int64_t> notices;
    TXBusyNoticeScope notice([&](int64_t seconds) { notices.push_back(seconds); });
    const int64_t before = platform::MonotonicNs();
    if (std::string(c.path).rfind("/cgi/", 0) == 0) {
      auto lines = New<TStringList>();
      lines->Add("app=tervik");
      const std::optional<TXTaskResult<std::string>> reply =
          TQvHTTP::Post(server.DescriptionUrl(), lines.get()).Peek();
      ASSERT_TRUE(reply);  // settled
      ASSERT_TRUE(*reply) << TQvHTTP::LastFaultText();
      EXPECT_EQ(**reply, "<files>a.pkg</files>");
    } else {
      TXDownload d = DownloadVerified(server.Url("/a.pkg"), keys);
      ASSERT_TRUE(d) << d.Failure;
      EXPECT_EQ(d.Size, static_cast<int64_t>(data.size()));
    }
    const int64_t tookMs = (platform::MonotonicNs() - before) / 1000000;
    EXPECT_EQ(WithoutBytes(server.Requests()), c.requests);
    const std::vector<std::string> busy = events->Lines();
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_NE(busy[0].find("the server is busy (HTTP status 503, Retry-After: 1)"),
              std::string::npos)
        << busy[0];
    const std::optional<int64_t> wait = WaitOf(busy[0]);
    ASSERT_TRUE(wait) << busy[0];
    EXPECT_GE(*wait, 1000);
    EXPECT_LE(*wait, 1500);
    EXPECT_GE(tookMs, *wait) << "the wait was kept";
    EXPECT_EQ(notices, std::vector<int64_t>{(*wait + 999) / 1000});
  }
}

TEST(SetupServerBusyFault, ABusyFaultWithoutItsSecondsIsAUsageError) {
  for (const char* bad : {"/a.pkg=busy", "/a.pkg=busy:", "/a.pkg=busy:-1", "/a.pkg=busy:86401"}) {
    SCOPED_TRACE(bad);
    auto r = testsupport::RunProgram({XSETUP_SERVER_PATH, "--root", ".", "--make-cert", "x",
                                      "--fault", bad});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("busy:SECONDS"), std::string::npos) << r.err;
  }
}

}  // namespace
