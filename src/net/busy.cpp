/*
 * Decides whether a server's reply is a busy reply and waits it out. ParseRetryAfter turns the
 * Retry-After value into seconds; it reads either plain digits or one of three HTTP date forms
 * through TReader and ParseHttpDate. JitteredDelayMs then adds a random share, and
 * TXBusyWaiter::WaitOut bounds the wait by the process-wide limit and deadline before sleeping in
 * WaitInterruptibly. The jitter source, the limit and the deadline are shared by all threads. The
 * notice called before each wait comes from a per-thread stack of TXBusyNoticeScope objects. A
 * waiter adds up its own count and total of waits across calls.
 */
#include "net/busy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "framework/datetime.h"
#include "framework/eventlog.h"
#include "net/http.h"
#include "platform/clock.h"
#include "tasks/future.h"

namespace {

// Guards jitterSource only; the default generator lives per thread and needs no lock.
std::mutex jitterGuard;
std::function<double()> jitterSource;  // guarded; empty: the default
// Both hold 0 for unset; the setters store any non-positive value as 0.
std::atomic<int64_t> busyDeadline{0};
std::atomic<int64_t> busyWaitLimit{0};
// A per-thread stack of notice scopes: currentScope is the innermost, and currentNotice points at
// its notice_ so that WaitOut can call it directly.
thread_local TXBusyNoticeScope* currentScope = nullptr;
thread_local std::function<void(int64_t)>* currentNotice = nullptr;

double DefaultJitter() {
  // Seeded once per thread on first use, so threads draw their own sequences without sharing a
  // generator.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

double NextJitter() {
  {
    std::lock_guard lock(jitterGuard);
    // The replacement source is called while the lock is held, so it must not call SetJitterSource
    // itself.
    if (jitterSource) return jitterSource();
  }
  return DefaultJitter();
}

// A tiny reader over the date's text.
struct TReader {
  std::string_view s;
  // On a mismatch nothing is consumed, so a caller can try other text from the same position.
  bool Literal(std::string_view text) {
    if (s.substr(0, text.size()) != text) return false;
    s.remove_prefix(text.size());
    return true;
  }
  // Reads up to most digits; with fewer than least it fails and leaves the text as it was.
  // Example: Digits(1, 2) on "6 08" takes 6 and leaves " 08".
  std::optional<int> Digits(size_t least, size_t most) {
    size_t n = 0;
    int value = 0;
    while (n < most && n < s.size() && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n < least) return std::nullopt;
    s.remove_prefix(n);
    return value;
  }
  std::optional<unsigned> Month() {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (unsigned i = 0; i < kMonths.size(); ++i)
      if (Literal(kMonths[i])) return i + 1;
    return std::nullopt;
  }
  // "HH:MM:SS" as seconds of the day.
  std::optional<int64_t> Time() {
    auto h = Digits(2, 2);
    if (!h || !Literal(":")) return std::nullopt;
    auto m = Digits(2, 2);
    if (!m || !Literal(":")) return std::nullopt;
    auto sec = Digits(2, 2);
    // The second may be 60, for a leap second.
    if (!sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
    return *h * 3600 + *m * 60 + *sec;
  }
  // A day name followed by Rest (", " or " "); the names are not checked against the date.
  bool DayName(bool Long) {
    static constexpr std::array<std::string_view, 7> kDays = {"Monday", "Tuesday", "Wednesday",
                                                              "Thursday", "Friday", "Saturday",
                                                              "Sunday"};
    // Short names are the first three letters of the long ones; the first match wins.
    for (std::string_view day : kDays)
      if (Literal(Long ? day : day.substr(0, 3))) return true;
    return false;
  }
};

std::optional<int64_t> Seconds(int64_t year, unsigned month, int day, int64_t time) {
  // Only the day's range is checked here; Month always yields 1 to 12.
  if (day < 1 || day > 31) return std::nullopt;
  return DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + time;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  {
    TReader r{text};
    // Once the short day name and ", " match, the text is judged as IMF-fixdate alone, and a
    // failure returns nullopt without trying the other forms. A long name such as "Sunday, " fails
    // here, because "day" follows "Sun", and so it falls through.
    if (r.DayName(false) && r.Literal(", ")) {
      auto day = r.Digits(2, 2);
      std::optional<unsigned> month;
      std::optional<int> year;
      std::optional<int64_t> time;
      if (day && r.Literal(" ") && (month = r.Month()) && r.Literal(" ") &&
          (year = r.Digits(4, 4)) && r.Literal(" ") && (time = r.Time()) && r.Literal(" GMT") &&
          r.s.empty())
        return Seconds(*year, *month, *day, *time);
      return std::nullopt;
    }
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year more than 50 years ahead is in
  // the past century)
  {
    TReader r{text};
    if (r.DayName(true) && r.Literal(", ")) {
      auto day = r.Digits(2, 2);
      std::optional<unsigned> month;
      std::optional<int> year;
      std::optional<int64_t> time;
      // Two-digit years 00 to 70 become 2000 to 2070, and 71 to 99 become 1971 to 1999. Example:
      // "94" gives 2094, which is above 2070, so the year is 1994.
      if (day && r.Literal("-") && (month = r.Month()) && r.Literal("-") &&
          (year = r.Digits(2, 2)) && r.Literal(" ") && (time = r.Time()) && r.Literal(" GMT") &&
          r.s.empty())
        return Seconds(2000 + *year > 2070 ? 1900 + *year : 2000 + *year, *month, *day, *time);
      return std::nullopt;
    }
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  {
    TReader r{text};
    if (r.DayName(false) && r.Literal(" ")) {
      std::optional<unsigned> month;
      std::optional<int> day, year;
      std::optional<int64_t> time;
      if ((month = r.Month()) && r.Literal(" ")) {
        // Example: in "Nov  6" the first space follows the month, this call takes the padding, and
        // Digits(1, 2) reads 6; for "Nov 16" this call matches nothing.
        r.Literal(" ");  // a day below 10 is padded with a space
        if ((day = r.Digits(1, 2)) && r.Literal(" ") && (time = r.Time()) && r.Literal(" ") &&
            (year = r.Digits(4, 4)) && r.s.empty())
          return Seconds(*year, *month, *day, *time);
      }
    }
  }
  return std::nullopt;
}

std::string WaitText(int64_t Ms) {
  return std::to_string(Ms) + " ms";
}

}  // namespace

std::optional<int64_t> ParseRetryAfter(std::string_view Value, int64_t NowSeconds) {
  while (!Value.empty() && (Value.front() == ' ' || Value.front() == '\t')) Value.remove_prefix(1);
  while (!Value.empty() && (Value.back() == ' ' || Value.back() == '\t')) Value.remove_suffix(1);
  if (Value.empty()) return std::nullopt;
  if (std::all_of(Value.begin(), Value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Thirteen or more digits could overflow the sum below, while twelve nines still fit in
    // int64_t; WaitOut clamps such a value to its limit.
    if (Value.size() > 12) return int64_t{999999999999};  // far beyond any cap
    int64_t seconds = 0;
    for (char c : Value) seconds = seconds * 10 + (c - '0');
    return seconds;
  }
  std::optional<int64_t> at = ParseHttpDate(Value);
  if (!at) return std::nullopt;
  // A date already past gives 0, which WaitOut raises to 1 second.
  return std::max<int64_t>(0, *at - NowSeconds);
}

int64_t JitteredDelayMs(int64_t BaseMs) {
  if (BaseMs <= 0) return 0;
  double u = NextJitter();
  // Written as !(u >= 0.0) so that NaN, which fails every comparison, is also mapped to 0.
  if (!(u >= 0.0)) u = 0.0;  // NaN too
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  // The random part is floor(u * (BaseMs / 2 + 1)), so the result lies in [BaseMs, BaseMs + BaseMs
  // / 2]. Example: BaseMs 20000 and u 0.5 give 20000 + 5000 = 25000; u just below 1 gives at most
  // 30000.
  return BaseMs + static_cast<int64_t>(u * static_cast<double>(BaseMs / 2 + 1));
}

void SetJitterSource(std::function<double()> Source) {
  std::lock_guard lock(jitterGuard);
  jitterSource = std::move(Source);
}

void SetBusyWaitLimitMs(int64_t Ms) {
  busyWaitLimit.store(Ms > 0 ? Ms : 0);
}

int64_t BusyWaitLimitMs() {
  const int64_t set = busyWaitLimit.load();
  // Unset falls back to kMaxBusyWaitSeconds, that is 300000 ms.
  return set > 0 ? set : kMaxBusyWaitSeconds * 1000;
}

void SetBusyDeadline(int64_t MonotonicNs) {
  busyDeadline.store(MonotonicNs > 0 ? MonotonicNs : 0);
}

int64_t BusyDeadline() {
  return busyDeadline.load();
}

TXBusyNoticeScope::TXBusyNoticeScope(std::function<void(int64_t Seconds)> Notice)
    : notice_(std::move(Notice)), previous_(currentScope) {
  // Pushes this scope on the thread's stack. The destructor restores previous_ unconditionally, so
  // scopes must end on their own thread in reverse order of creation.
  currentScope = this;
  currentNotice = &notice_;
}

TXBusyNoticeScope::~TXBusyNoticeScope() {
  currentScope = previous_;
  currentNotice = previous_ ? &previous_->notice_ : nullptr;
}

bool WaitInterruptibly(int64_t Ms, const std::atomic<bool>* Cancel) {
  // The end is fixed once, so time spent checking does not lengthen the wait.
  const int64_t until = platform::MonotonicNs() + Ms * 1000000;
  for (;;) {
    if ((Cancel && Cancel->load()) || QvFuture::AbortRequested()) return false;
    const int64_t left = until - platform::MonotonicNs();
    if (left <= 0) return true;
    // Sleeps at most 20 ms per step, so a cancel or abort is seen within about 20 ms. Cancel is
    // checked before the time, so a set Cancel gives false even for Ms 0.
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(left, 20000000)));
  }
}

TXBusyWaiter::TXBusyWaiter(std::string Url, const std::atomic<bool>* Cancel)
    : url_(std::move(Url)), cancel_(Cancel) {}

bool TXBusyWaiter::WaitOut(long Status, const std::string& RetryAfter) {
  // Cleared first so that GaveUp describes only this call; a reply that is no busy reply leaves it
  // empty, which is how callers tell that case from giving up.
  gaveUp_.clear();
  if (Status != 503 && Status != 429) return false;
  std::optional<int64_t> asked = ParseRetryAfter(RetryAfter, platform::RealTimeNow().Seconds);
  if (!asked) return false;
  const std::string address = LoggableAddress(url_);
  const std::string what = "the server is busy (HTTP status " + std::to_string(Status) +
                           ", Retry-After: " + RetryAfter + ")";
  const int64_t limit = BusyWaitLimitMs(), left = limit - waitedMs_;
  // The server's seconds are held to 1 through limit / 1000 + 1, which also keeps a huge
  // Retry-After from overflowing the product. Example: limit 300000 and Retry-After 3600 give
  // 301000 ms, and the min with left below cuts the delay to 300000; the next busy reply then
  // finds left 0 and gives up.
  const int64_t baseMs = std::clamp<int64_t>(*asked, 1, limit / 1000 + 1) * 1000;
  const int64_t delay = std::min(JitteredDelayMs(baseMs), left);
  const int64_t deadline = BusyDeadline();
  // left drops to 0 or below only once earlier waits used up the limit. The deadline test uses the
  // delay already cut to left, so a wait that would pass the deadline is refused, not shortened.
  if (left <= 0) {
    gaveUp_ = what + "; it is still busy after setup waited " + std::to_string(limit / 1000) +
              " seconds, the most it waits";
  } else if (deadline > 0 && platform::MonotonicNs() + delay * 1000000 > deadline) {
    gaveUp_ = what + "; waiting " + WaitText(delay) + " would pass the run's deadline";
  }
  if (!gaveUp_.empty()) {
    ReportEvent("busy", address + ": " + gaveUp_);
    return false;
  }
  // Counted only once the wait is certain to begin; refused waits are not counted.
  ++waits_;
  ReportEvent("busy", address + ": " + what + "; trying again in " + WaitText(delay));
  // Seconds are rounded up: 20001 ms is announced as 21.
  if (currentNotice && *currentNotice) (*currentNotice)((delay + 999) / 1000);
  if (!WaitInterruptibly(delay, cancel_)) {
    // waitedMs_ is not increased when the wait is interrupted.
    gaveUp_ = cancel_ && cancel_->load() ? "the transfer was cancelled" : "the program is ending";
    return false;
  }
  waitedMs_ += delay;
  return true;
}
