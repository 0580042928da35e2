// The HTTP transport against the real setup server over HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/persistent.h"
#include "net/curlapi.h"
#include "net/http.h"
#include "net/programs.h"
#include "persistence/streams.h"

namespace {

using nettest::QueryEscape;
using nettest::TClosedPort;
using nettest::TSetupServer;

// One mebibyte in bytes. The body-limit test sets the limit to exactly this value and serves files
// of this size and of one byte more, so the boundary falls on a whole byte.
constexpr int64_t kMiB = 1024 * 1024;

// Gives the same bytes for the same seed, so a test can write RandomBytes(n, 7) to the server and
// later compare the download with a fresh RandomBytes(n, 7) instead of keeping a copy. Each byte
// is the low 8 bits of one Mersenne Twister draw, and a size of 0 gives an empty string.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Copies the stream's whole memory, from the start up to Size(), whatever its Position is. That is
// why tests check the position on its own.
std::string Contents(TMemoryStream* stream) {
  return std::string(reinterpret_cast<const char*>(stream->Memory()),
                     static_cast<size_t>(stream->Size()));
}

// Collects the values a transfer reports.
class TRecorder {
 public:
  // The lambda captures this, so reports land in this object's own values. The recorder has to
  // stay in place for as long as any transfer holds its Receiver().
  TRecorder() : receiver_(MakeProgressReceiver([this](int32_t v) { values.push_back(v); })) {}
  // Hands out a raw pointer while receiver_ keeps ownership, so the receiver lives exactly as long
  // as the recorder.
  IQvProgressReceiver* Receiver() const { return receiver_.Get(); }
  // Every reported value in call order, duplicates included, so tests can check both how many
  // reports came and their order.
  std::vector<int32_t> values;

 private:
  TXRef<IQvProgressReceiver> receiver_;
};

// The rule of a transfer with a length: at least one report, none below 10, never going
// down, the last one 1000.
void ExpectProgressRule(const std::vector<int32_t>& values) {
  // A fatal assertion, so the front and back checks below never read an empty vector.
  ASSERT_FALSE(values.empty());
  // The floor of 10 matches the starting LastPerMille seen in ReceiveDataTest. is_sorted accepts
  // equal neighbours, so repeated reports of one value pass.
  EXPECT_GE(values.front(), 10);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), 1000);
}

// The outcome of a settled task: the value, or the failure's text.
struct TOutcome {
  // Stays false when Peek finds the task still pending; value and error then both stay empty.
  bool settled = false;
  std::optional<std::string> value, error;
};
// Reads the task without waiting: Peek gives nullopt for a pending task. A result that tests true
// supplies the value, otherwise its error's Text is taken. Tests assert settled because Post is
// expected to have settled by the time it returns.
TOutcome OutcomeOf(const TXTask<std::string>& task) {
  TOutcome o;
  const std::optional<TXTaskResult<std::string>> r = task.Peek();
  if (!r) return o;
  o.settled = true;
  if (*r)
    o.value = **r;
  else
    o.error = r->error().Text;
  return o;
}

// Builds an owned string list from C strings, kept in order, for the form lines a post sends. An
// empty initializer gives an empty list.
TXOwn<TStringList> Lines(std::initializer_list<const char*> lines) {
  auto list = New<TStringList>();
  for (const char* line : lines) list->Add(line);
  return list;
}

// A description with every kind of content the envelope must carry unchanged: tags, line
// breaks, spaces, characters beyond ASCII (all below U+0271, so format 1 carries them).
const char kDescription[] =
    "<title><en>Tervik Calendar</en><hr>Tervik kalendar \xC4\x86\xC5\xBE</hr></title>\r\n"
    "<files>https://127.0.0.1/a.pkg;https://127.0.0.1/b.pkg</files>\n"
    "<msg>Line one#13#10Line two</msg> <version>5.3.0.1</version>";

// Each test gets a fresh server_ and a process whose CA setting, body limit and receive time-out
// are put back by TearDown. Tests call StartServer after writing their files into the root.
class HttpTest : public ::testing::Test {
 protected:
  // Runs once per suite before any test. Both spellings are set because libcurl honours either
  // one.
  static void SetUpTestSuite() {
    // Requests to 127.0.0.1 never go through a proxy of the machine running the tests.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
  // Every test starts with the CA variable cleared, so only the setter decides trust. kDescription
  // is placed in the root so description posts have something to answer.
  void SetUp() override {
    ::unsetenv(TQvHTTP::kCAFileVariable);
    server_.WriteFile("description.txt", kDescription);
  }
  // Passing zero restores the defaults rather than meaning "none": later tests check that
  // BodyLimit() then equals kDefaultBodyLimit and ReceiveTimeout() equals kReceiveTimeoutSeconds.
  void TearDown() override {
    TQvHTTP::ResetCAFile();
    TQvHTTP::SetBodyLimit(0);
    TQvHTTP::SetReceiveTimeout(0);
    ::unsetenv(TQvHTTP::kCAFileVariable);
  }
  // Starts the server with the test endpoints and a plain listener, and trusts its CA.
  void StartServer(std::vector<std::string> args = {}) {
    // The flag is appended after the caller's arguments: StartServer({"--format", "1"}) passes
    // "--format", "1", "--test-endpoints".
    args.push_back("--test-endpoints");
    // A fatal assertion in a void helper only leaves the helper. Callers therefore wrap
    // StartServer in ASSERT_NO_FATAL_FAILURE so that the test stops too.
    ASSERT_TRUE(server_.Start(args, true)) << server_.Failure();
    // Set only after Start has succeeded, so the setter is given the CA file of the running
    // server.
    TQvHTTP::SetCAFile(server_.CAFile().string());
  }

  // One server per test, owned by the fixture. Tests that need a differently configured server
  // start their own TSetupServer next to it.
  TSetupServer server_;
};

// ---------------------------------------------------------------------------------------------
// Progress in thousandths, without a transfer.

TEST(ReceiveDataTest, PerMilleRule) {
  struct Case {
    const char* name;
    int64_t length;
    std::vector<int64_t> reads;
    // Fields of a case: the announced length (0 means none), the byte counts passed in order, and
    // the per-mille values that must be reported in that order.
    std::vector<int32_t> reported;
  } cases[] = {
      {"no length announced: nothing", 0, {1, 500, 1000}, {}},
      {"starts at 10", 1000, {0, 5, 10, 11}, {10, 10, 10, 11}},
      {"never goes down", 1000, {500, 400, 600}, {500, 500, 600}},
      {"reported also when unchanged", 1000, {300, 300}, {300, 300}},
      {"thirds round to nearest", 3, {1, 2, 3}, {333, 667, 1000}},
      {"halves to even, down", 2000, {25}, {12}},
      {"halves to even, up", 2000, {27}, {14}},
      {"halves to even at 500", 2000, {1001}, {500}},
      {"halves to even at 501", 2000, {1003}, {502}},
      {"large transfer", int64_t{5} << 40, {int64_t{5} << 39, int64_t{5} << 40}, {500, 1000}},
  };
  // Worked rows: a length of 3 with reads 1 and 2 gives 333.3 and 666.7, reported as 333 and 667.
  // Of 2000, 25 is 12.5 and goes to 12, 27 is 13.5 and goes to 14, 1001 gives 500, and 1003 gives
  // 502. Reads of 0 and 5 of 1000 report 10, the floor. A read of 400 after 500 repeats 500.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each case, so LastPerMille starts again from 10 and no case sees the
    // highest value of another.
    auto http = New<TQvHTTP>();
    EXPECT_EQ(http->LastPerMille, 10);
    TRecorder recorder;
    http->Progress = recorder.Receiver();
    // Called directly, without any transfer: the first argument is the announced length and the
    // second the bytes read so far.
    for (int64_t read : c.reads) http->ReceiveData(c.length, read);
    EXPECT_EQ(recorder.values, c.reported);
  }
}

// With no Progress receiver nothing is reported, but the maximum is still tracked: 70 of 100 gives
// 700, and the later 20 (200) does not lower it.
TEST(ReceiveDataTest, WithoutReceiverKeepsTheHighestValue) {
  auto http = New<TQvHTTP>();
  http->ReceiveData(100, 70);
  http->ReceiveData(100, 20);
  EXPECT_EQ(http->LastPerMille, 700);
}

// The rows show the rules. A line without '=' or with an empty name is dropped, and an empty value
// is kept. Only the first '=' splits the line, so later ones are escaped. A space becomes '+'. The
// characters *-._ pass unchanged while ~!'() are percent-encoded, as are bytes beyond ASCII and CR
// LF. No lines give an empty form.
TEST(FormTest, LinesAreFormEncoded) {
  struct Case {
    std::vector<const char*> lines;
    const char* form;
  } cases[] = {
      {{"app=tervik", "ver=5.3"}, "app=tervik&ver=5.3"},
      {{"no name here", "=no name", "a=1"}, "a=1"},
      {{"ver="}, "ver="},
      {{"q=a b&c=d"}, "q=a+b%26c%3Dd"},
      {{"k=x=y"}, "k=x%3Dy"},
      {{"sp ace=*-._~!'()"}, "sp+ace=*-._%7E%21%27%28%29"},
      {{"u=\xC4\x86\xC5\xBE"}, "u=%C4%86%C5%BE"},
      {{"nl=a\r\nb"}, "nl=a%0D%0Ab"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto list = New<TStringList>();
    for (const char* line : c.lines) list->Add(line);
    EXPECT_EQ(EncodeFormLines(*list), c.form);
  }
}

// ---------------------------------------------------------------------------------------------
// Get.

TEST_F(HttpTest, GetReturnsTheFileWithProgress) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"empty", 0}, {"one byte", 1}, {"64 KiB and 3", 64 * 1024 + 3}, {"3 MiB", 3 * kMiB}};
  // All files are written before the server starts, each with seed 7, so every name's contents can
  // be made again below for the comparison.
  for (const Case& c : cases) server_.WriteFile(c.name, RandomBytes(c.size, 7));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecorder recorder;
    // Names contain spaces ("one byte", "64 KiB and 3"), so they are query-escaped before going
    // into the path.
    auto stream = TQvHTTP::Get(server_.Url("/" + QueryEscape(c.name)), recorder.Receiver());
    ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
    EXPECT_EQ(Contents(stream.get()), RandomBytes(c.size, 7));
    // The returned stream is left at its end, not rewound, so a reader has to seek to the start
    // before reading from it.
    EXPECT_EQ(stream->Position(), stream->Size());
    // After a successful Get the fault text is empty.
    EXPECT_EQ(TQvHTTP::LastFaultText(), "");
    if (c.size == 0) {
      EXPECT_TRUE(recorder.values.empty());  // no body, no event
    } else {
      ExpectProgressRule(recorder.values);
    }
  }
}

// Every request names the setup and its version, so a server's log tells setups apart.
TEST_F(HttpTest, EveryRequestCarriesTheSetupsUserAgent) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The empty version stands for "no version" and appears as "0" in the agent string.
  for (const char* version : {"", "7.1", "5.3.0.12"}) {
    SCOPED_TRACE(version);
    TQvHTTP::SetUserAgentVersion(version);
    // For example, "7.1" gives "Install/7.1 (Linux; x86_64)".
    const std::string want =
        std::string("Install/") + (*version ? version : "0") + " (Linux; x86_64)";
    EXPECT_EQ(TQvHTTP::UserAgent(), want);
    // The body of /_test/agent must equal the string UserAgent() builds, which shows that the
    // header actually sent carries the version just set.
    const TQvReply reply = TQvHTTP::Fetch(server_.Url("/_test/agent"));
    ASSERT_EQ(reply.Status, 200) << reply.Fault;
    ASSERT_TRUE(reply.Body);
    EXPECT_EQ(Contents(reply.Body.get()), want);
  }
  // The version is process-wide state that TearDown leaves alone, so the test puts back the empty
  // default itself.
  TQvHTTP::SetUserAgentVersion("");
}

// The chunked endpoint sends the file with no length. As in the first PerMilleRule case, no report
// is made, even over 2 MiB and 5 bytes, which take many reads.
TEST_F(HttpTest, GetWithoutContentLengthReportsNothing) {
  const std::string bytes = RandomBytes(2 * kMiB + 5, 11);
  server_.WriteFile("big.bin", bytes);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TRecorder recorder;
  auto stream = TQvHTTP::Get(server_.Url("/_test/chunked/big.bin"), recorder.Receiver());
  ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
  EXPECT_EQ(Contents(stream.get()), bytes);
  EXPECT_TRUE(recorder.values.empty());
}

// Get treats an error status as a reply, not as a fault: the 404 page arrives as the stream's
// contents.
TEST_F(HttpTest, GetReturnsTheBodyOfAnErrorStatus) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto stream = TQvHTTP::Get(server_.Url("/no-such-package.pkg"));
  ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
  EXPECT_NE(Contents(stream.get()).find("404 Not Found"), std::string::npos);
}

// Each case must give a null stream, a non-empty fault text, and no progress report.
TEST_F(HttpTest, GetGivesNothingOnFaults) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TClosedPort closed;
  // The closed port's number serves as the unreachable address below; the assertion makes sure one
  // was obtained.
  ASSERT_GT(closed.Port(), 0);
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"empty address", ""},
      {"not an address", "not an address"},
      {"unreachable port", "https://127.0.0.1:" + std::to_string(closed.Port()) + "/x"},
      {"another scheme", "file://" + server_.Root().string() + "/description.txt"},
      {"TLS spoken to a plain listener",
       "https://127.0.0.1:" + std::to_string(server_.PlainPort()) + "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecorder recorder;
    EXPECT_FALSE(TQvHTTP::Get(c.url, recorder.Receiver()));
    EXPECT_NE(TQvHTTP::LastFaultText(), "");
    EXPECT_TRUE(recorder.values.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Trust.

TEST_F(HttpTest, CertificatesAreVerified) {
  server_.WriteFile("p.pkg", "package");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Three servers run at once; only server_'s CA is the one the passing rows name.
  TSetupServer other;  // its own CA, which does not sign the first server's certificate
  ASSERT_TRUE(other.Start()) << other.Failure();
  TSetupServer misnamed;  // a certificate signed by its CA but for another host name
  misnamed.WriteFile("p.pkg", "package");
  ASSERT_TRUE(misnamed.Start({"--cert-name", "setup.example.invalid"})) << misnamed.Failure();

  const std::string ca = server_.CAFile().string();
  struct Case {
    const char* name;
    std::optional<std::string> setting;  // nullopt: no setter call (the variable applies)
    std::string variable;                // TERVIK_CA_FILE, "" unset
    std::string url;
    bool trusted;
    const char* fault;  // a part of the fault text of an untrusted row
  } cases[] = {
      {"its CA by the setter", ca, "", server_.Url("/p.pkg"), true, ""},
      {"its CA by the variable", std::nullopt, ca, server_.Url("/p.pkg"), true, ""},
      {"by the host name", ca, "", "https://localhost:" + std::to_string(server_.Port()) + "/p.pkg",
       true, ""},
      {"system store only", std::nullopt, "", server_.Url("/p.pkg"), false, "certificate"},
      {"setter empty hides the variable", "", ca, server_.Url("/p.pkg"), false, "certificate"},
      {"another CA", other.CAFile().string(), "", server_.Url("/p.pkg"), false, "certificate"},
      {"missing CA file", (server_.Root() / "none.pem").string(), "", server_.Url("/p.pkg"), false,
       "none.pem"},
      {"not a CA file", (server_.Root() / "p.pkg").string(), "", server_.Url("/p.pkg"), false,
       "p.pkg"},
      {"host name not in the certificate", misnamed.CAFile().string(), "", misnamed.Url("/p.pkg"),
       false, "name"},
  };
  // Both the setter state and the variable are set anew on each row, because both are process-wide
  // and would carry over from the row before. The rows show the order of precedence: a setter call
  // wins over the variable, even with an empty path, while ResetCAFile lets the variable apply.
  // With neither, only the system store is used, and it does not trust the test CA.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting)
      TQvHTTP::SetCAFile(*c.setting);
    else
      TQvHTTP::ResetCAFile();
    if (c.variable.empty())
      ::unsetenv(TQvHTTP::kCAFileVariable);
    else
      ::setenv(TQvHTTP::kCAFileVariable, c.variable.c_str(), 1);
    auto stream = TQvHTTP::Get(c.url);
    EXPECT_EQ(static_cast<bool>(stream), c.trusted) << TQvHTTP::LastFaultText();
    if (c.trusted) {
      // Guards the dereference, since a failed EXPECT above does not stop the test.
      if (stream) {
        EXPECT_EQ(Contents(stream.get()), "package");
      }
      EXPECT_EQ(TQvHTTP::LastFaultText(), "");
    } else {
      // On untrusted rows the fault text names the cause: "certificate" for an unknown signer, the
      // file's name for a missing or unusable CA file, and "name" for a host name the certificate
      // does not cover.
      EXPECT_NE(TQvHTTP::LastFaultText().find(c.fault), std::string::npos)
          << TQvHTTP::LastFaultText();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Redirects.

TEST_F(HttpTest, RedirectsNeverLeaveHttps) {
  server_.WriteFile("p.pkg", "package");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // A redirect address on the HTTPS listener; `more` appends further query parameters such as
  // status or hops.
  auto secure = [&](const std::string& to, const std::string& more = "") {
    return server_.Url("/_test/redirect?to=" + QueryEscape(to) + more);
  };
  // The same redirect endpoint on the plain listener.
  auto plain = [&](const std::string& to) {
    return server_.PlainUrl("/_test/redirect?to=" + QueryEscape(to));
  };
  const std::string securePackage = server_.Url("/p.pkg");
  const std::string plainPackage = server_.PlainUrl("/p.pkg");
  // With hops equal to kMaxRedirects the package still arrives; one more hop must fail with a
  // fault that mentions "redirect".
  const std::string limit = std::to_string(TQvHTTP::kMaxRedirects);
  const std::string overLimit = std::to_string(TQvHTTP::kMaxRedirects + 1);
  struct Case {
    const char* name;
    std::string url;
    // The rows show that http to https and http to http are followed, while any step from https to
    // http is refused: for 301, 302, 307 and 308, in the middle of a chain, and after relative
    // hops.
    const char* fault;  // nullptr: the package arrives
  } cases[] = {
      {"plain target reachable", plainPackage, nullptr},
      {"https to https", secure(securePackage), nullptr},
      {"http to https", plain(securePackage), nullptr},
      {"http to http", plain(plainPackage), nullptr},
      {"https to http, 302", secure(plainPackage), "refused"},
      {"https to http, 301", secure(plainPackage, "&status=301"), "refused"},
      {"https to http, 307", secure(plainPackage, "&status=307"), "refused"},
      {"https to http, 308", secure(plainPackage, "&status=308"), "refused"},
      {"http to https to http", plain(secure(plainPackage)), "refused"},
      {"https to http after relative hops", secure(plainPackage, "&hops=3"), "refused"},
      {"redirects up to the limit", secure(securePackage, "&hops=" + limit), nullptr},
      {"one redirect more", secure(securePackage, "&hops=" + overLimit), "redirect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = TQvHTTP::Get(c.url);
    if (!c.fault) {
      ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
      EXPECT_EQ(Contents(stream.get()), "package");
    } else {
      EXPECT_FALSE(stream);
      EXPECT_NE(TQvHTTP::LastFaultText().find(c.fault), std::string::npos)
          << TQvHTTP::LastFaultText();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The body limit.

TEST_F(HttpTest, BodiesBeyondTheLimitFail) {
  // exact.bin and over.bin lie on either side of the 1 MiB limit set below. description.txt is
  // overwritten with 2 MiB for the description checks at the end.
  server_.WriteFile("exact.bin", RandomBytes(kMiB, 1));
  server_.WriteFile("over.bin", RandomBytes(kMiB + 1, 2));
  server_.WriteFile("description.txt", RandomBytes(2 * kMiB, 3));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TQvHTTP::SetBodyLimit(kMiB);
  EXPECT_EQ(TQvHTTP::BodyLimit(), kMiB);
  struct Case {
    const char* name;
    const char* path;
    // An over-limit body with an announced length fails with a fault mentioning "announced"; a
    // chunked or endless one fails with a fault mentioning "limit".
    const char* fault;  // nullptr: arrives whole
  } cases[] = {
      {"exactly the limit", "/exact.bin", nullptr},
      {"exactly the limit, chunked", "/_test/chunked/exact.bin", nullptr},
      {"one byte over, announced", "/over.bin", "announced"},
      {"one byte over, chunked", "/_test/chunked/over.bin", "limit"},
      {"an endless body", "/_test/endless", "limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = TQvHTTP::Get(server_.Url(c.path));
    if (!c.fault) {
      ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
      EXPECT_EQ(stream->Size(), kMiB);
    } else {
      EXPECT_FALSE(stream);
      EXPECT_NE(TQvHTTP::LastFaultText().find(c.fault), std::string::npos)
          << TQvHTTP::LastFaultText();
    }
  }
  // The server outlives the transfers the client broke off.
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/exact.bin"))) << TQvHTTP::LastFaultText();
  // A reply beyond the limit fails a post as well.
  EXPECT_EQ(OutcomeOf(TQvHTTP::Post(server_.DescriptionUrl(), nullptr)).error, "HTTP");
  // Zero restores kDefaultBodyLimit rather than lifting the limit.
  TQvHTTP::SetBodyLimit(0);
  EXPECT_EQ(TQvHTTP::BodyLimit(), TQvHTTP::kDefaultBodyLimit);
  // The description's reply has a limit of its own, 1 MiB, whatever the process's limit: the
  // same 2 MiB are a body a GET may take, but no description.
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/description.txt"))) << TQvHTTP::LastFaultText();
  EXPECT_EQ(OutcomeOf(TQvHTTP::Post(server_.DescriptionUrl(), nullptr)).error, "HTTP");
  // The fault text names kReplyLimit as a number, so the reply failed on that limit and not on the
  // process limit.
  EXPECT_NE(TQvHTTP::LastFaultText().find("exceeds the limit of " +
                                          std::to_string(TQvHTTP::kReplyLimit)),
            std::string::npos)
      << TQvHTTP::LastFaultText();
}

// The deadline of a reply follows its announced length; one without a length has its own
// deadline of minutes, whatever the body limit (which at the deadline rate would give hours).
TEST(TransferDeadlineTest, SizedByTheLengthUnsizedByItsOwnRule) {
  const int64_t base = TQvHTTP::kDeadlineBaseSeconds;
  const int64_t rate = TQvHTTP::kDeadlineRate;
  struct Case {
    int64_t size;
    int64_t seconds;
  };
  // The deadline is the base plus size divided by rate, in whole seconds: rate*100 bytes gives
  // base+100, and 0 bytes gives the base alone. -1 means no length and takes
  // kUnsizedDeadlineSeconds instead.
  const Case cases[] = {
      {0, base},
      {rate * 100, base + 100},
      {int64_t{2} << 30, base + (int64_t{2} << 30) / rate},
      {-1, TQvHTTP::kUnsizedDeadlineSeconds},
  };
  for (const Case& c : cases) EXPECT_EQ(TQvHTTP::TransferDeadlineSeconds(c.size), c.seconds);
  EXPECT_LE(TQvHTTP::kUnsizedDeadlineSeconds, 15 * 60);
  // A 2 GiB body limit leaves the unsized deadline unchanged.
  TQvHTTP::SetBodyLimit(int64_t{2} << 30);
  EXPECT_EQ(TQvHTTP::TransferDeadlineSeconds(-1), TQvHTTP::kUnsizedDeadlineSeconds);
  // SetUnsizedDeadline overrides the constant; passing 0 brings the constant back, as checked at
  // the end. This test has no fixture, so it resets the body limit itself.
  TQvHTTP::SetUnsizedDeadline(5);
  EXPECT_EQ(TQvHTTP::TransferDeadlineSeconds(-1), 5);
  TQvHTTP::SetUnsizedDeadline(0);
  TQvHTTP::SetBodyLimit(0);
  EXPECT_EQ(TQvHTTP::UnsizedDeadlineSeconds(), TQvHTTP::kUnsizedDeadlineSeconds);
}

// A body without a length that never ends is stopped at the unsized deadline, although the body
// limit and the sized rule would let it run for many minutes.
TEST_F(HttpTest, AnEndlessBodyWithoutALengthEndsAtItsOwnDeadline) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // With the body limit at 2^50 bytes, the body limit cannot end the endless body in a test's
  // time; the unsized deadline of 1 second has to.
  TQvHTTP::SetBodyLimit(int64_t{1} << 50);
  TQvHTTP::SetTransferDeadline(1, 1024);
  TQvHTTP::SetUnsizedDeadline(1);
  std::atomic<int64_t> received{0};
  TQvRequestOptions options;
  // Counts the bytes delivered, so the test can show that the body had started before the deadline
  // ended it.
  options.OnData = [&](const uint8_t*, size_t size, bool) { received += size; };
  TQvReply reply = TQvHTTP::Fetch(server_.Url("/_test/endless"), options);
  // Both settings are reset right after the fetch and before any EXPECT, because TearDown does not
  // restore them.
  TQvHTTP::SetUnsizedDeadline(0);
  TQvHTTP::SetTransferDeadline(0, 0);
  EXPECT_EQ(reply.Body, nullptr);
  EXPECT_NE(reply.Fault.find("did not end within its deadline of 1 seconds"), std::string::npos)
      << reply.Fault;
  EXPECT_GT(received.load(), 0);
}

TEST_F(HttpTest, TransfersEndWhenTheProgramEnds) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::string fault;
  bool got = true;
  std::atomic<int64_t> received{0};
  // The fetch runs on its own thread so the main thread can abort it in the middle of the body.
  // received is touched by both threads, so it is atomic; got and fault are read only after join.
  std::thread transfer([&] {
    TQvRequestOptions options;
    options.OnData = [&](const uint8_t*, size_t size, bool) { received += size; };
    TQvReply reply = TQvHTTP::Fetch(server_.Url("/_test/endless"), options);
    got = reply.Body != nullptr;
    fault = reply.Fault;
  });
  // The end comes in the middle of the body: once its first bytes are there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 seconds for the first bytes, so the abort hits a transfer that is already
  // receiving.
  while (received == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int64_t before = received;
  // The abort is process-wide: it ends the transfer in progress, and later requests fail at once
  // with the same text until ClearAbort.
  QvFuture::RequestAbort();
  transfer.join();
  EXPECT_GT(before, 0) << "the body did not start";
  EXPECT_FALSE(got);
  EXPECT_EQ(fault, "the program is ending");
  // Later requests do not start at all.
  EXPECT_FALSE(TQvHTTP::Get(server_.Url("/exact.bin")));
  EXPECT_EQ(TQvHTTP::LastFaultText(), "the program is ending");
  // Without this, every later request in the process would fail with "the program is ending".
  QvFuture::ClearAbort();
  server_.WriteFile("small.txt", "small");
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/small.txt"))) << TQvHTTP::LastFaultText();
}

// ---------------------------------------------------------------------------------------------
// Post.

TEST_F(HttpTest, PostSettlesWithTheReplyOfEachStatusCode) {
  struct Case {
    std::vector<std::string> args;
    // Each case starts its own server with these options. Code 2 settles with an empty value;
    // codes 3, 0 and 7 settle with the error "HTTP". Formats 1 and 3 carry kDescription unchanged.
    std::optional<std::string> value;  // nullopt: the error "HTTP"
  } cases[] = {
      {{}, kDescription},
      {{"--format", "1"}, kDescription},
      {{"--code", "1", "--format", "3"}, kDescription},
      {{"--code", "2"}, ""},
      {{"--code", "3"}, std::nullopt},
      {{"--code", "0"}, std::nullopt},
      {{"--code", "7"}, std::nullopt},
  };
  auto lines = Lines({"app=tervik", "ver=5.3"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new server per case, because its options are fixed when it starts; the CA setting then
    // switches to that server's CA.
    TSetupServer server;
    server.WriteFile("description.txt", kDescription);
    ASSERT_TRUE(server.Start(c.args)) << server.Failure();
    TQvHTTP::SetCAFile(server.CAFile().string());
    TRecorder recorder;
    TOutcome o =
        OutcomeOf(TQvHTTP::Post(server.DescriptionUrl(), lines.get(), recorder.Receiver()));
    ASSERT_TRUE(o.settled);
    EXPECT_EQ(o.value, c.value) << TQvHTTP::LastFaultText();
    EXPECT_EQ(o.error, c.value ? std::nullopt : std::optional<std::string>("HTTP"));
    ExpectProgressRule(recorder.values);  // every reply comes with its length
  }
}

// Every kind of failure, from a reply without an envelope to an untrusted certificate, settles
// with the single error text "HTTP". The detail is kept in LastFaultText.
TEST_F(HttpTest, PostFailuresAreHttp) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TClosedPort closed;
  auto lines = Lines({"app=tervik", "ver=5.3"});
  struct Case {
    const char* name;
    std::string url;
    bool trustServer;
  } cases[] = {
      {"a reply without envelope", server_.Url("/_test/plain"), true},
      {"an error page", server_.Url("/cgi/elsewhere.php"), true},
      {"unreachable port", "https://127.0.0.1:" + std::to_string(closed.Port()) + "/", true},
      {"empty address", "", true},
      {"untrusted certificate", server_.DescriptionUrl(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the variable cleared in SetUp, ResetCAFile leaves only the system store, which does not
    // trust the test CA.
    if (c.trustServer)
      TQvHTTP::SetCAFile(server_.CAFile().string());
    else
      TQvHTTP::ResetCAFile();
    TOutcome o = OutcomeOf(TQvHTTP::Post(c.url, lines.get()));
    ASSERT_TRUE(o.settled);
    EXPECT_FALSE(o.value);
    EXPECT_EQ(o.error, "HTTP");
    EXPECT_NE(TQvHTTP::LastFaultText(), "");
  }
}

TEST_F(HttpTest, PostSendsTheLinesAsAUtf8Form) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The nameless lines are dropped as in FormTest. "e=" keeps its empty value, and the bytes
  // beyond ASCII are percent-encoded.
  auto lines = Lines({"app=tervik", "ver=5.3", "skipped", "=skipped", "text=a b&c=\xC4\x86", "e="});
  TOutcome o = OutcomeOf(TQvHTTP::Post(server_.Url("/_test/echo"), lines.get()));
  ASSERT_TRUE(o.value) << TQvHTTP::LastFaultText();
  // The echo answers the request's content type, a newline, then the form body, so both the UTF-8
  // charset and the encoding are checked.
  EXPECT_EQ(*o.value,
            "application/x-www-form-urlencoded; charset=UTF-8\n"
            "app=tervik&ver=5.3&text=a+b%26c%3D%C4%86&e=");
  // The handlers of a task that Post answers run at once: it is settled.
  bool ran = false;
  // With nullptr lines an empty form is sent, so the echo is the content type and a newline alone.
  TQvHTTP::Post(server_.Url("/_test/echo"), nullptr).OnValue([&](const std::string& v) {
    ran = v == "application/x-www-form-urlencoded; charset=UTF-8\n";
  });
  EXPECT_TRUE(ran);
}

TEST_F(HttpTest, PostAnswersTheDescriptionOfTheSetupVersion) {
  // "description-.txt" has an empty version in its name; the rows with an empty or missing ver
  // must still get description.txt.
  server_.WriteFile("description-5.4.txt", "<files>for 5.4</files>");
  server_.WriteFile("description-.txt", "<files>no version</files>");
  std::filesystem::create_directories(server_.Root() / "sub");
  server_.WriteFile("sub/description-1.txt", "<files>below the root</files>");
  ASSERT_NO_FATAL_FAILURE(StartServer({"--format", "1"}));
  struct Case {
    const char* ver;  // nullptr: no such field
    std::string answer;
  } cases[] = {
      {"5.4", "<files>for 5.4</files>"},
      {"5.3", kDescription},  // no file of its own
      {"", kDescription},
      {nullptr, kDescription},
      {"../sub/description-1", kDescription},  // only digits and dots name a file
      {"5.4/", kDescription},
  };
  // A versioned file is answered only where ver names an existing description-<ver>.txt. Every
  // other row, including paths into sub/ and a trailing slash, falls back to description.txt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ver ? c.ver : "(none)");
    auto lines = New<TStringList>();
    lines->Add("app=tervik");
    if (c.ver) lines->Add(std::string("ver=") + c.ver);
    TOutcome o = OutcomeOf(TQvHTTP::Post(server_.DescriptionUrl(), lines.get()));
    EXPECT_EQ(o.value, c.answer) << TQvHTTP::LastFaultText();
  }
}

// ---------------------------------------------------------------------------------------------
// Requests on several threads at once share nothing.

TEST_F(HttpTest, RequestsOnSeveralThreads) {
  const std::string bytes = RandomBytes(512 * 1024, 5);
  server_.WriteFile("p.pkg", bytes);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr int kThreads = 4;
  // One counter and one fault string per thread, each written only by its own thread and read
  // after join, so no locking is needed.
  std::vector<int> gets(kThreads), posts(kThreads);
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto lines = Lines({"app=tervik"});
      for (int i = 0; i < 3; ++i) {
        auto stream = TQvHTTP::Get(server_.Url("/p.pkg"));
        if (stream && Contents(stream.get()) == bytes) ++gets[t];
        TOutcome o = OutcomeOf(TQvHTTP::Post(server_.DescriptionUrl(), lines.get()));
        if (o.value == kDescription) ++posts[t];
        // Keeps the first fault text this thread sees. An empty text is replaced on a later round,
        // so a failure in any round is shown.
        if (faults[t].empty()) faults[t] = TQvHTTP::LastFaultText();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    // Each thread must have 3 whole packages and 3 descriptions, one of each per round.
    EXPECT_EQ(gets[t], 3) << faults[t];
    EXPECT_EQ(posts[t], 3) << faults[t];
  }
}

// ---------------------------------------------------------------------------------------------
// The server itself.

TEST_F(HttpTest, ServerLogsRequestsAndStopsCleanly) {
  server_.WriteFile("p.pkg", "package");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/p.pkg")));
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/missing.pkg")));
  EXPECT_TRUE(OutcomeOf(TQvHTTP::Post(server_.DescriptionUrl(), nullptr)).value);
  // Stop gives the server's exit status, 0 for a clean stop; the log is read only afterwards.
  EXPECT_EQ(server_.Stop(), 0);
  // Each log line is method, path and status. The 404 for a missing package is logged like any
  // other request.
  const std::string log = server_.Log();
  for (const char* line :
       {"GET /p.pkg 200\n", "GET /missing.pkg 404\n", "POST /cgi/orvane/orvane.php 200\n"})
    EXPECT_NE(log.find(line), std::string::npos) << log;
  // The request log also counts the body bytes sent.
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The restarted server counts the body bytes sent: 7 for "package", both with a length and
  // chunked.
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/p.pkg")));
  EXPECT_TRUE(TQvHTTP::Get(server_.Url("/_test/chunked/p.pkg")));
  EXPECT_EQ(server_.Requests(),
            (std::vector<std::string>{"GET /p.pkg 200 7", "GET /_test/chunked/p.pkg 200 7"}));
}

TEST_F(HttpTest, FetchAnswersTheStatusAndMeetsEachFaultOfTheServer) {
  // Every file has the same 1500 bytes, so any whole body can be compared with `bytes`.
  const std::string bytes = RandomBytes(1500, 5);
  for (const char* name :
       {"ok.bin", "missing.bin", "cut.bin", "stall.bin", "redirect.bin", "slow.bin"})
    server_.WriteFile(name, bytes);
  // Each --fault maps a path to a behaviour. The mapping for the description's path makes its
  // reply slow, which is used after the loop.
  ASSERT_NO_FATAL_FAILURE(StartServer(
      {"--fault", "/missing.bin=404", "--fault", "cut.bin=cut", "--fault", "/stall.bin=stall",
       "--fault", "/redirect.bin=redirect-http", "--fault", "/slow.bin=slow", "--fault",
       "/cgi/orvane/orvane.php=slow"}));
  // A value set here reads back unchanged through ReceiveTimeout().
  TQvHTTP::SetReceiveTimeout(1);
  EXPECT_EQ(TQvHTTP::ReceiveTimeout(), 1);
  struct Case {
    const char* path;
    long status;
    const char* fault;  // nullptr: the body arrives whole
    const char* logged;
    // A positive bodyLimit is this request's own limit; 0 leaves the process limit. Only the last
    // row sets one, 1000 below the 1500 bytes, and only that row must report OverLimit.
    int64_t bodyLimit = 0;
  } cases[] = {
      {"/ok.bin", 200, nullptr, "GET /ok.bin 200 1500"},
      {"/missing.bin", 404, nullptr, "GET /missing.bin 404"},
      {"/cut.bin", 200, "750 bytes remaining", "GET /cut.bin 200 750"},
      {"/stall.bin", 200, "too slow", nullptr},  // logged when the server gives up
      {"/redirect.bin", 302, "redirect from https", "GET /redirect.bin 302 0"},
      {"/slow.bin", 200, nullptr, "GET /slow.bin 200 1500"},
      {"/ok.bin", 200, "exceeds the limit of 1000", "GET /ok.bin 200", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Only the stall waits for the short time-out; on a busy machine the slow replies may pause
    // longer than a second between their pieces.
    TQvHTTP::SetReceiveTimeout(std::string(c.path) == "/stall.bin" ? 1 : 10);
    TRecorder recorder;
    TQvRequestOptions options;
    options.Progress = recorder.Receiver();
    options.BodyLimit = c.bodyLimit;
    // The cut row sends half the body, 750 of 1500 bytes, so the fault names the 750 bytes
    // remaining. Its log line shows the 750 bytes sent.
    TQvReply reply = TQvHTTP::Fetch(server_.Url(c.path), options);
    EXPECT_EQ(reply.Status, c.status);
    // OverLimit must be false on every row with no limit of its own, including the cut, stall and
    // redirect rows.
    EXPECT_EQ(reply.OverLimit, c.bodyLimit > 0);
    if (c.fault) {
      EXPECT_FALSE(reply.Body);
      EXPECT_NE(reply.Fault.find(c.fault), std::string::npos) << reply.Fault;
    } else {
      ASSERT_TRUE(reply.Body) << reply.Fault;
      EXPECT_EQ(reply.Fault, "");
      if (c.status == 200) {
        EXPECT_EQ(Contents(reply.Body.get()), bytes);
      }
    }
    std::vector<std::string> logged = server_.Requests();
    if (c.logged) {
      ASSERT_EQ(logged.size(), 1u);
      // rfind from position 0 is a prefix test, so the byte count after a status such as "GET
      // /missing.bin 404" may be anything.
      EXPECT_EQ(logged[0].rfind(c.logged, 0), 0u) << logged[0];
    }
    if (std::string(c.path) == "/slow.bin") {
      // About 100 bytes a piece: the body came in many reports, none of them going down.
      EXPECT_GE(recorder.values.size(), 5u);
      ExpectProgressRule(recorder.values);
    }
  }
  // A fault of the description's path serves its reply: slowly, but whole.
  TQvHTTP::SetReceiveTimeout(10);
  TRecorder posted;
  // The slow reply still arrives whole within the 10-second receive time-out, in several reports.
  EXPECT_EQ(OutcomeOf(TQvHTTP::Post(server_.DescriptionUrl(), nullptr, posted.Receiver())).value,
            kDescription);
  EXPECT_GE(posted.values.size(), 3u);  // in pieces of 100 bytes
  // The http address the redirect names serves the file: only the scheme made it fail.
  TQvReply plain = TQvHTTP::Fetch(server_.PlainUrl("/redirect.bin"));
  // The plain address the redirect names serves the same file with status 200, so the failure
  // above came only from the change of scheme.
  EXPECT_EQ(plain.Status, 200);
  ASSERT_TRUE(plain.Body) << plain.Fault;
  // Zero restores kReceiveTimeoutSeconds.
  TQvHTTP::SetReceiveTimeout(0);
  EXPECT_EQ(TQvHTTP::ReceiveTimeout(), TQvHTTP::kReceiveTimeoutSeconds);
}

TEST_F(HttpTest, ServerKeepsToItsRoot) {
  // A file beside the root, reachable only by leaving it.
  std::ofstream(server_.Root().parent_path() / "secret.txt") << "secret";
  // A symlink inside the root pointing at that file outside it.
  std::filesystem::create_symlink(server_.Root().parent_path() / "secret.txt",
                                  server_.Root() / "link.txt");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Encoded dot segments, a symlink out of the root, and directory paths must each give a 404 page
  // without the secret. Get still returns that page, since error statuses come back as bodies.
  for (const char* path : {"/%2e%2e/secret.txt", "/..%2fsecret.txt", "/link.txt", "/", "/sub/"}) {
    SCOPED_TRACE(path);
    auto stream = TQvHTTP::Get(server_.Url(path));
    ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
    EXPECT_EQ(Contents(stream.get()).find("secret"), std::string::npos);
    EXPECT_NE(Contents(stream.get()).find("404"), std::string::npos);
  }
}

TEST_F(HttpTest, ServerMakesAThrowawayCA) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const auto certs = server_.CAFile().parent_path();
  for (const char* name : {"ca.pem", "server.pem", "server.key"})
    EXPECT_TRUE(std::filesystem::is_regular_file(certs / name)) << name;
  // The key must be readable and writable by its owner alone, mode 0600.
  struct stat st {};
  ASSERT_EQ(::stat((certs / "server.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second server on a port in use fails at once with its own status; the first keeps the port
// and answers every request (no request goes to a second listener).
TEST_F(HttpTest, ServerRefusesAPortInUse) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Both the HTTPS and the plain port are tried, each by a second server with its own root and
  // certificate folder.
  for (int port : {server_.Port(), server_.PlainPort()}) {
    SCOPED_TRACE(port);
    testsupport::TempDir other;
    std::vector<std::string> argv = {XSETUP_SERVER_PATH, "--root", other.Path().string(),
                                     "--make-cert", (other.Path() / "certs").string()};
    if (port == server_.Port()) {
      argv.insert(argv.end(), {"--port", std::to_string(port)});
    } else {
      argv.insert(argv.end(), {"--plain-port", std::to_string(port)});
    }
    // Were the port shared, the second server would keep running: the time-out ends it then.
    nettest::TProgramResult second = nettest::RunProgram(argv, {}, 20000);
    // Exit code 3 marks the port in use, apart from 2 and 1 in CommandLineErrors, and nothing is
    // printed to standard output.
    EXPECT_EQ(second.exitCode, 3) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("port " + std::to_string(port) + " on 127.0.0.1 is in use"),
              std::string::npos)
        << second.err;
  }
  // Eight requests after the refusals all get kDescription from the first server.
  for (int i = 0; i < 8; ++i) {
    auto stream = TQvHTTP::Get(server_.Url("/description.txt"));
    ASSERT_TRUE(stream) << TQvHTTP::LastFaultText();
    EXPECT_EQ(Contents(stream.get()), kDescription);
  }
}

// Exit code 2 marks a usage error in the options, and 1 a root that is not a folder or certificate
// files that cannot be used. The message always goes to standard error.
TEST(SetupServerTest, CommandLineErrors) {
  testsupport::TempDir dir;
  const std::string root = dir.Path().string();
  const std::string certs = (dir.Path() / "certs").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{}, 2, "--root is required"},
      {{"--root", root}, 2, "--make-cert"},
      {{"--root", root, "--make-cert", certs, "--cert", "c.pem"}, 2, "either"},
      {{"--root", root, "--cert", "c.pem"}, 2, "--key"},
      {{"--root", root, "--make-cert", certs, "--port", "70000"}, 2, "--port"},
      {{"--root", root, "--make-cert", certs, "--format", "x"}, 2, "--format"},
      {{"--root", root, "--make-cert", certs, "--bogus", "1"}, 2, "unknown option"},
      {{"--root", root, "--make-cert"}, 2, "needs a value"},
      {{"--root", root + "/none", "--make-cert", certs}, 1, "not a folder"},
      {{"--root", root, "--cert", root + "/c.pem", "--key", root + "/k.pem"}, 1, "certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> argv = {XSETUP_SERVER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    nettest::TProgramResult r = nettest::RunProgram(argv);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}


// libcurl is loaded at the first use; a library that is missing or is not libcurl gives a
// reason naming it instead of a crash.
TEST(CurlLoader, MissingOrForeignLibraryIsRefusedWithItsReason) {
  struct TCase {
    const char* name;
    const char* expected;
  } cases[] = {
      {"libtervik-no-such-curl.so.9", "cannot be loaded"},
      {"libz.so.1", "has no function curl_global_init"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // Loading fails by returning null and filling why, naming the library and the reason.
    EXPECT_EQ(LoadCurlApi(c.name, &why), nullptr);
    EXPECT_NE(why.find(std::string("the HTTP client library ") + c.name), std::string::npos) << why;
    EXPECT_NE(why.find(c.expected), std::string::npos) << why;
  }
  std::string why;
  // The TLS loader follows the same rule and names the first function it could not find.
  EXPECT_EQ(LoadOpenSslApi("libz.so.1", &why), nullptr);
  EXPECT_NE(why.find("the TLS library libz.so.1 has no function SSL_CTX_get_cert_store"),
            std::string::npos)
      << why;
}

TEST(CurlLoader, TheBuildsLibraryLoadsWithEveryFunction) {
  std::string why;
  // CurlLibraryName gives the library this build uses; every function of the table must resolve.
  std::unique_ptr<TCurlApi> curl = LoadCurlApi(CurlLibraryName(), &why);
  ASSERT_NE(curl, nullptr) << why;
  // The table reaches the real library: it parses an address.
  CURLU* url = curl->url();
  ASSERT_NE(url, nullptr);
  // An address with an upper-case scheme and a port parses, and its port reads back as "8443". The
  // string is freed through the library's own free.
  ASSERT_EQ(curl->url_set(url, CURLUPART_URL, "HTTPS://example.test:8443/a?b", 0), CURLUE_OK);
  char* port = nullptr;
  ASSERT_EQ(curl->url_get(url, CURLUPART_PORT, &port, 0), CURLUE_OK);
  EXPECT_STREQ(port, "8443");
  curl->free(port);
  curl->url_cleanup(url);
  // CurlApi gives the same table on each call and never null.
  EXPECT_EQ(CurlApi(), CurlApi());
  EXPECT_NE(CurlApi(), nullptr);
  EXPECT_NE(LoadOpenSslApi(OpenSslLibraryName(), &why), nullptr) << why;
}

}  // namespace
