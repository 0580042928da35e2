// Verified downloads against the real setup server over HTTPS: signed, unsigned and wrongly
// signed packages, the server's faults, refused addresses, the memory budget, the trusted keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "net/download.h"
#include "net/programs.h"
#include "net/signing.h"
#include "persistence/streams.h"
#include "platform/tempfiles.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nettest::TKeyPair;
using nettest::TSetupServer;

// "METHOD PATH STATUS" of the request log's lines (the byte counts left out).
std::vector<std::string> WithoutBytes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(l.substr(0, l.rfind(' ')));
  return out;
}

std::string Contents(TStream* stream) {
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  const int64_t at = stream->Position();
  EXPECT_TRUE(stream->SetPosition(0));
  EXPECT_TRUE(stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
  stream->SetPosition(at);
  return bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
  void SetUp() override {
    keyFile_ = dir_.Path() / "trusted.pub";
    testsupport::WriteFileBytes(keyFile_, FormatPublicKey(trusted_.Public));
    std::string error;
    ASSERT_TRUE(TXTrustedKeys::Load({{}, {keyFile_.string()}, {}}, &keys_, &error)) << error;
  }
  void TearDown() override {
    TQvHTTP::ResetCAFile();
    TQvHTTP::SetReceiveTimeout(0);
    TQvHTTP::SetMinimumRate(0);
    TQvHTTP::SetTransferDeadline(0, 0);
    SetAllowHttp(false);
    SetDownloadRetries(-1);
    SetRetryDelayMs(0);
  }
  void StartServer(std::vector<std::string> args = {}) {
    ASSERT_TRUE(server_.Start(args, true)) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());
  }
  // A package of the root with its signature (Signature "" leaves it unsigned).
  void Publish(const std::string& name, const std::string& data, const std::string& signature) {
    server_.WriteFile(name, data);
    if (!signature.empty()) server_.WriteFile(name + kSignatureSuffix, signature);
  }

  testsupport::TempDir dir_;
  TKeyPair trusted_, stranger_;
  fs::path keyFile_;
  TXTrustedKeys keys_;
  TSetupServer server_;
};

// ---------------------------------------------------------------------------------------------

TEST_F(DownloadTest, OnlyCorrectlySignedPackagesOfA2xxReplyAreData) {
  const std::string data(50000, 'd');
  const std::string other = data + "x";
  std::string tampered = trusted_.Sign(data);
  tampered.replace(tampered.find("file:a.pkg"), 10, "file:b.pkg");
  struct Case {
    const char* name;
    std::string signature;
    std::vector<std::string> faults;
    const char* failure;  // nullptr: the data arrives
    std::vector<std::string> requests;
    long receiveTimeout = 0;
    TXDownloadFault fault = TXDownloadFault::None;
    long minimumRate = 0, deadline = 0;  // transport settings of the case (0: the defaults)
  } cases[] = {
      {"signed by a trusted key",
       trusted_.Sign(data),
       {},
       nullptr,
       {"GET /a.pkg.minisig 200", "GET /a.pkg 200"}},
      {"unsigned: the package is not fetched",
       "",
       {},
       ".minisig could not be fetched: the server answered HTTP status 404",
       {"GET /a.pkg.minisig 404"},
       0,
       TXDownloadFault::Signature},
      {"signed by an unknown key: the package is not fetched",
       stranger_.Sign(data),
       {},
       "which is not a trusted key",
       {"GET /a.pkg.minisig 200"},
       0,
       TXDownloadFault::Signature},
      {"a signature of other bytes",
       trusted_.Sign(other),
       {},
       "does not match the data",
       {"GET /a.pkg.minisig 200", "GET /a.pkg 200"},
       0,
       TXDownloadFault::Signature},
      {"a tampered trusted comment",
       tampered,
       {},
       "trusted comment",
       {"GET /a.pkg.minisig 200"},
       0,
       TXDownloadFault::Signature},
      // Checked before the body is fetched: a signature for another file costs no download.
      {"a signature for another file",
       trusted_.Sign(data, "timestamp:1\tfile:b.pkg\thashed"),
       {},
       "its signature was made for the file \"b.pkg\", but the address names the file "
       "\"a.pkg\"",
       {"GET /a.pkg.minisig 200"},
       0,
       TXDownloadFault::Signature},
      {"a 404 package",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=404"},
       "the server answered HTTP status 404",
       {"GET /a.pkg.minisig 200", "GET /a.pkg 404"},
       0,
       TXDownloadFault::Transfer},
      {"a cut body",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=cut"},
       "25000 bytes remaining",
       {"GET /a.pkg.minisig 200", "GET /a.pkg 200"},
       0,
       TXDownloadFault::Transfer},
      {"a stall after the headers",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=stall"},
       "too slow",
       {"GET /a.pkg.minisig 200"},
       1,
       TXDownloadFault::Transfer},
      // Five bytes a second beat a rule of one byte a second, not the minimum rate.
      {"a trickling body",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=trickle"},
       "too slow",
       {"GET /a.pkg.minisig 200"},
       2,
       TXDownloadFault::Transfer},
      // About 1 KiB a second is above a minimum rate of 100 bytes, but 50000 bytes do not come
      // within a deadline of one second (and no size at 1 GiB a second adds to it).
      {"a body slower than its deadline",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=slow"},
       "did not end within its deadline of 1 seconds",
       {"GET /a.pkg.minisig 200"},
       30,
       TXDownloadFault::Transfer,
       100,
       1},
      // A length far beyond the budget fails at once: nothing is reserved, nothing waited for.
      {"an announced length beyond the budget",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=huge"},
       "the announced body of 1099511627776 bytes exceeds the limit",
       {"GET /a.pkg.minisig 200"},
       30,
       TXDownloadFault::TooLarge},
      {"a redirect to http",
       trusted_.Sign(data),
       {"--fault", "/a.pkg=redirect-http"},
       "redirect from https",
       {"GET /a.pkg.minisig 200", "GET /a.pkg 302"},
       0,
       TXDownloadFault::Transfer},
      {"a redirect of the signature to http",
       trusted_.Sign(data),
       {"--fault", "/a.pkg.minisig=redirect-http"},
       "redirect from https",
       {"GET /a.pkg.minisig 302"},
       0,
       TXDownloadFault::Transfer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish("a.pkg", data, c.signature);
    StartServer(c.faults);
    TQvHTTP::SetReceiveTimeout(c.receiveTimeout);
    TQvHTTP::SetMinimumRate(c.minimumRate);
    TQvHTTP::SetTransferDeadline(c.deadline, c.deadline ? 1L << 30 : 0);
    std::vector<int32_t> progress;
    auto receiver = MakeProgressReceiver([&](int32_t v) { progress.push_back(v); });
    const std::string url = server_.Url("/a.pkg");

    // One try: how a single transfer fails (retries are tested below).
    TXDownload d = DownloadVerified(url, keys_, {.Progress = receiver.Get(), .Retries = 0});

    if (c.failure) {
      EXPECT_FALSE(d);
      EXPECT_EQ(d.Failure.rfind("The download of " + url + " failed: ", 0), 0u) << d.Failure;
      EXPECT_NE(d.Failure.find(c.failure), std::string::npos) << d.Failure;
      EXPECT_EQ(d.Fault, c.fault) << DownloadFaultName(d.Fault);
    } else {
      ASSERT_TRUE(d) << d.Failure;
      EXPECT_EQ(Contents(d.Data.get()), data);
      EXPECT_EQ(d.Data->Position(), 0);
      EXPECT_EQ(d.KeyId, KeyIdText(trusted_.Public.KeyId));
      EXPECT_EQ(d.TrustedComment, "file:a.pkg");
      ASSERT_FALSE(progress.empty());
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_EQ(progress.back(), 1000);
    }
    std::vector<std::string> requests = WithoutBytes(server_.Requests());
    // A stalled reply is logged only once the server gives it up.
    if (c.receiveTimeout) requests.resize(std::min(requests.size(), c.requests.size()));
    EXPECT_EQ(requests, c.requests);
    server_.Stop();
    TQvHTTP::SetReceiveTimeout(0);
    TQvHTTP::SetMinimumRate(0);
    TQvHTTP::SetTransferDeadline(0, 0);
    fs::remove(server_.Root() / "a.pkg.minisig");
  }
}

// A body with or without an announced length is hashed as it is written to its file; a legacy
// ("Ed") signature is refused even when it holds over the file's bytes: its algorithm bytes are
// signed by nothing, so a prehashed signature can be turned into one over a file holding the hash.
TEST_F(DownloadTest, EveryWayOfReceivingIsVerifiedAndLegacySignaturesAreRefused) {
  const std::string data(3 * 1024 * 1024 + 11, 'h');
  std::string changed = data;
  changed[2 * 1024 * 1024 + 5] = 'H';  // a byte past the first pieces
  StartServer({"--test-endpoints"});
  constexpr const char* kAccepted = nullptr;
  constexpr const char* kLegacy = "legacy algorithm \"Ed\"";
  constexpr const char* kMismatch = "does not match the data";
  struct Case {
    const char* name;
    std::string signature;
    const char* prefix;
    const char* refusal;  // a part of the failure text; null: accepted
  } cases[] = {
      {"prehashed, with a length", trusted_.Sign(data), "", kAccepted},
      {"prehashed, chunked", trusted_.Sign(data), "/_test/chunked", kAccepted},
      {"legacy, with a length", trusted_.SignLegacy(data), "", kLegacy},
      {"legacy, chunked", trusted_.SignLegacy(data), "/_test/chunked", kLegacy},
      {"prehashed, other bytes, with a length", trusted_.Sign(changed), "", kMismatch},
      {"prehashed, other bytes, chunked", trusted_.Sign(changed), "/_test/chunked", kMismatch},
      {"legacy, other bytes", trusted_.SignLegacy(changed), "", kLegacy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish("a.pkg", data, c.signature);
    server_.Requests();
    TXDownload d = DownloadVerified(server_.Url(std::string(c.prefix) + "/a.pkg"), keys_);
    if (!c.refusal) {
      ASSERT_TRUE(d) << d.Failure;
      EXPECT_EQ(Contents(d.Data.get()), data);
    } else {
      EXPECT_FALSE(d);
      EXPECT_EQ(d.Fault, TXDownloadFault::Signature);
      EXPECT_NE(d.Failure.find(c.refusal), std::string::npos) << d.Failure;
    }
    if (c.refusal == kLegacy) {
      EXPECT_EQ(server_.Requests().size(), 1u) << "refused before the body is fetched";
    }
  }
}

TEST_F(DownloadTest, OnlyHttpsAddressesAreRequestedUnlessHttpIsAllowed) {
  StartServer();
  server_.WriteFile("a.pkg", "x");
  server_.WriteFile("a.pkg.minisig", trusted_.Sign("x"));
  const int port = server_.Port();
  for (const std::string& url :
       {"ftp://127.0.0.1:" + std::to_string(port) + "/a.pkg", std::string("file:///etc/passwd"),
        std::string("a.pkg"), std::string(""), server_.PlainUrl("/a.pkg")}) {
    SCOPED_TRACE(url);
    TXDownload d = DownloadVerified(url, keys_);
    EXPECT_FALSE(d);
    EXPECT_EQ(d.Fault, TXDownloadFault::Address);
    EXPECT_NE(d.Failure.find("only https addresses are downloaded"), std::string::npos)
        << d.Failure;
  }
  TXDownload none = DownloadVerified(server_.Url("/a.pkg"), TXTrustedKeys());
  EXPECT_NE(none.Failure.find("no signing key is trusted"), std::string::npos) << none.Failure;
  EXPECT_EQ(server_.Requests(), std::vector<std::string>()) << "refused before any request";

  // Allowed (--allow-http, for development), plain http is downloaded and verified; other
  // schemes stay refused.
  SetAllowHttp(true);
  EXPECT_TRUE(DownloadVerified(server_.PlainUrl("/a.pkg"), keys_));
  TXDownload ftp = DownloadVerified("ftp://127.0.0.1:" + std::to_string(port) + "/a.pkg", keys_);
  EXPECT_NE(ftp.Failure.find("only http and https"), std::string::npos) << ftp.Failure;
}

// A signature names the file it was made for (minisign's trusted comment "file:NAME"); it is
// good only for an address whose last segment is that name.
TEST_F(DownloadTest, ASignatureIsGoodOnlyForTheFileItNames) {
  std::string minisign;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (::access((std::string(dir) + "/minisign").c_str(), X_OK) == 0)
      minisign = std::string(dir) + "/minisign";
  ASSERT_FALSE(minisign.empty()) << "the minisign command is missing (scripts/install-deps.sh)";
  // A publisher's key made by minisign, trusted here; signatures by minisign and by xpack.
  const std::string pub = (dir_.Path() / "m.pub").string(), sec = (dir_.Path() / "m.key").string();
  ASSERT_EQ(nettest::RunProgram({minisign, "-G", "-W", "-p", pub, "-s", sec}).exitCode, 0);
  TXTrustedKeys keys;
  std::string error;
  ASSERT_TRUE(TXTrustedKeys::Load({{}, {pub}, {}}, &keys, &error)) << error;
  const fs::path root = server_.Root();
  auto minisignSign = [&](const std::string& name) {
    auto r = nettest::RunProgram({minisign, "-S", "-s", sec, "-m", (root / name).string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  auto xpackSign = [&](const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{XPACK_PATH, "sign", "-s", sec};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back((root / name).string());
    return nettest::RunProgram(argv);
  };
  const std::string current = "calendar 5.3", old = "calendar 5.2";
  server_.WriteFile("calendar.pkg", current);
  minisignSign("calendar.pkg");
  server_.WriteFile("calendar-5.2.pkg", old);
  minisignSign("calendar-5.2.pkg");
  // Last year's package with its own valid signature, served under this year's name.
  server_.WriteFile("served/calendar.pkg", old);
  fs::copy_file(root / "calendar-5.2.pkg.minisig", root / "served/calendar.pkg.minisig");
  server_.WriteFile("tervik calendar.pkg", current);
  ASSERT_EQ(xpackSign("tervik calendar.pkg").exitCode, 0);
  server_.WriteFile("commented.pkg", current);
  const auto commented = xpackSign("commented.pkg", {"-t", "release 5.3"});
  ASSERT_EQ(commented.exitCode, 0) << commented.err;
  EXPECT_NE(commented.err.find("names no file"), std::string::npos) << "xpack warns";
  StartServer();

  struct Case {
    const char* name;
    std::string path;
    std::string data;     // "": refused
    std::string failure;  // when refused
  } cases[] = {
      {"signed by minisign -S", "/calendar.pkg", current, ""},
      {"last year's package under this year's name", "/served/calendar.pkg", "",
       "its signature was made for the file \"calendar-5.2.pkg\", but the address names the "
       "file \"calendar.pkg\""},
      {"a name with a space, percent-encoded in the address", "/tervik%20calendar.pkg", current,
       ""},
      {"a comment without a file name", "/commented.pkg", "",
       "its signature names no file: the trusted comment must hold \"file:commented.pkg\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server_.Url(c.path);
    TXDownload d = DownloadVerified(url, keys);
    if (c.data.empty()) {
      EXPECT_FALSE(d);
      EXPECT_EQ(d.Fault, TXDownloadFault::Signature);
      EXPECT_NE(d.Failure.find(c.failure), std::string::npos) << d.Failure;
    } else {
      ASSERT_TRUE(d) << d.Failure;
      EXPECT_EQ(Contents(d.Data.get()), c.data);
      EXPECT_NE(d.TrustedComment.find("file:" + AddressFileName(url)), std::string::npos);
    }
  }
}

TEST(AddressFileName, IsTheLastSegmentPercentDecoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/a/b/calendar.pkg", "calendar.pkg"},
      {"https://h/calendar.pkg?v=2#top", "calendar.pkg"},
      {"https://h/tervik%20calendar%2Epkg", "tervik calendar.pkg"},
      {"https://h/a%2Fb.pkg", "a/b.pkg"},
      {"https://h/bad%zz.pkg", "bad%zz.pkg"},
      {"https://h/dir/", ""},
      {"https://h", ""},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(AddressFileName(url), name) << url;
  EXPECT_EQ(SignedFileName("timestamp:1\tfile:a b.pkg\thashed"), "a b.pkg");
  EXPECT_EQ(SignedFileName("file:a.pkg"), "a.pkg");
  EXPECT_EQ(SignedFileName("release 5.3 file:a.pkg"), "");
}

TEST_F(DownloadTest, TheBudgetLimitsThePackagesHeldTogether) {
  const std::string a(300000, 'a'), b(300000, 'b');
  Publish("a.pkg", a, trusted_.Sign(a));
  Publish("b.pkg", b, trusted_.Sign(b, "file:b.pkg"));
  StartServer();

  auto budget = MakeRef<TXDownloadBudget>(500000);
  TXDownload first = DownloadVerified(server_.Url("/a.pkg"), keys_, {.Budget = budget.Get()});
  ASSERT_TRUE(first) << first.Failure;
  EXPECT_EQ(budget->Used(), 300000);
  TXDownload second = DownloadVerified(server_.Url("/b.pkg"), keys_, {.Budget = budget.Get()});
  EXPECT_FALSE(second);
  EXPECT_NE(second.Failure.find("more than the budget for downloads (1 MiB; 1 MiB held"),
            std::string::npos)
      << second.Failure;
  EXPECT_EQ(budget->Used(), 300000);

  // Once the first package is let go of, the second fits.
  budget->Release(300000);
  EXPECT_TRUE(DownloadVerified(server_.Url("/b.pkg"), keys_, {.Budget = budget.Get()}));

  // A used-up budget fails before anything is fetched.
  auto full = MakeRef<TXDownloadBudget>(10);
  ASSERT_TRUE(full->Charge(10));
  server_.Requests();
  TXDownload none = DownloadVerified(server_.Url("/a.pkg"), keys_, {.Budget = full.Get()});
  EXPECT_NE(none.Failure.find("is used up"), std::string::npos) << none.Failure;
  EXPECT_EQ(WithoutBytes(server_.Requests()), std::vector<std::string>{"GET /a.pkg.minisig 200"});
}

TEST_F(DownloadTest, ACancelledDownloadEndsAsAFailure) {
  const std::string data(20000, 'c');
  Publish("a.pkg", data, trusted_.Sign(data));
  StartServer({"--fault", "/a.pkg=slow"});
  std::atomic<bool> cancel{false};
  // Cancel once the first piece of the slow body has arrived.
  auto receiver = MakeProgressReceiver([&](int32_t) { cancel = true; });
  TXDownload d = DownloadVerified(server_.Url("/a.pkg"), keys_,
                                  {.Progress = receiver.Get(), .Cancel = &cancel});
  EXPECT_FALSE(d);
  EXPECT_TRUE(d.Cancelled);
  EXPECT_NE(d.Failure.find("cancelled"), std::string::npos) << d.Failure;
}

// A cut transfer is tried again after a back-off: continued with a range while the server
// can tell that the file is the same one (If-Range), else received again from zero; the
// signature is checked over the whole joined file.
TEST_F(DownloadTest, ACutTransferIsResumedOrRestartedAndGivenUpAfterItsRetries) {
  // Bytes that differ everywhere, so that a part joined at the wrong place fails the signature;
  // more than two of the file's write blocks, so that a cut leaves whole blocks written and one
  // half gathered.
  std::string data(2500000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
  SetRetryDelayMs(20);
  struct Case {
    const char* name;
    const char* fault;
    int retries;
    std::vector<std::string> requests;  // of the package: "STATUS BYTES"
    const char* failure;                // nullptr: the download succeeds
    int notices;                        // OnRetry calls
  } cases[] = {
      {"cut once, continued with one range", "cut-once", 3, {"200 1250000", "206 1250000"},
       nullptr, 1},
      {"cut once, ranges ignored: from zero", "no-range", 3, {"200 1250000", "200 2500000"},
       nullptr, 1},
      {"cut once, and the file changed: from zero", "changed", 3, {"200 1250000", "200 2500000"},
       nullptr, 1},
      {"cut every time: three retries, then given up", "reset", 3,
       {"200 1250000", "206 625000", "206 312500", "206 156250"}, "gave up after 3 retries", 3},
      {"cut every time without retries", "reset", 0, {"200 1250000"}, "bytes remaining", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish("a.pkg", data, trusted_.Sign(data));
    StartServer({"--fault", std::string("/a.pkg=") + c.fault});
    std::vector<std::pair<int, int>> notices;
    TXDownload d = DownloadVerified(
        server_.Url("/a.pkg"), keys_,
        {.Retries = c.retries, .OnRetry = [&](int n, int of) { notices.emplace_back(n, of); }});
    if (c.failure) {
      EXPECT_FALSE(d);
      EXPECT_EQ(d.Fault, TXDownloadFault::Transfer);
      EXPECT_NE(d.Failure.find(c.failure), std::string::npos) << d.Failure;
    } else {
      ASSERT_TRUE(d) << d.Failure;
      EXPECT_EQ(d.Size, static_cast<int64_t>(data.size()));
      EXPECT_TRUE(Contents(d.Data.get()) == data);
    }
    std::vector<std::string> requests;
    for (const std::string& line : server_.Requests())
      if (line.rfind("GET /a.pkg ", 0) == 0) requests.push_back(line.substr(11));
    EXPECT_EQ(requests, c.requests);
    ASSERT_EQ(notices.size(), static_cast<size_t>(c.notices));
    for (size_t i = 0; i < notices.size(); ++i)
      EXPECT_EQ(notices[i], std::make_pair(static_cast<int>(i) + 1, c.retries));
    server_.Stop();
  }
  SetRetryDelayMs(0);
}

// A disk that fills up during the download (here the process's file size limit): the download
// fails with the write's cause, whichever block it was, and its file goes.
TEST_F(DownloadTest, AFileThatCannotBeWrittenFailsTheDownload) {
  const std::string data(3 * 1024 * 1024, 'w');
  Publish("a.pkg", data, trusted_.Sign(data));
  StartServer();
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  for (const rlim_t limit : {rlim_t{1000}, rlim_t{1536 * 1024}}) {
    SCOPED_TRACE(limit);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TXDownload d = DownloadVerified(server_.Url("/a.pkg"), keys_, {.Retries = 0});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(d);
    EXPECT_EQ(d.Fault, TXDownloadFault::Transfer);
    EXPECT_NE(d.Failure.find("the download cannot be written to its file: "), std::string::npos)
        << d.Failure;
  }
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(fs::is_empty(platform::DownloadFolder()));
}

// The file a download is received into has no name: nothing is left in the cache folder, and
// the named files a killed run of the fallback left there are removed by the next download.
TEST_F(DownloadTest, NothingOfADownloadIsLeftInTheCacheFolder) {
  const std::string data(200000, 'k');
  Publish("a.pkg", data, trusted_.Sign(data));
  StartServer();
  const fs::path folder = platform::DownloadFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // What a killed run left (its process is gone), beside files that are not ours to remove.
  const std::string stale = platform::DownloadFilePrefix(999999999) + "a1B2c3.part";
  const std::string living = platform::DownloadFilePrefix(::getpid()) + "x1y2z3.part";
  for (const std::string& name : {stale, living, std::string("notes.txt"),
                                  std::string("dl-12x-abc.part")})
    testsupport::WriteFileBytes(folder / name, "left");
  fs::create_symlink("/etc/hostname", folder / (platform::DownloadFilePrefix(999999998) + "l.part"));
  {
    TXDownload d = DownloadVerified(server_.Url("/a.pkg"), keys_);
    ASSERT_TRUE(d) << d.Failure;
    EXPECT_TRUE(Contents(d.Data.get()) == data);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{"dl-12x-abc.part", living, "notes.txt"};
  std::sort(expected.begin(), expected.end());
  // The link of the killed run's name is not a file of ours: it stays too.
  expected.push_back(platform::DownloadFilePrefix(999999998) + "l.part");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  fs::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------
// The trusted keys.

TEST_F(DownloadTest, TrustedKeysComeFromReleaseKeysFilesAndTheVariable) {
  TKeyPair second, third;
  const fs::path a = dir_.Path() / "a.pub", b = dir_.Path() / "b.pub",
                 bad = dir_.Path() / "bad.pub", clash = dir_.Path() / "clash.pub";
  testsupport::WriteFileBytes(a, FormatPublicKey(second.Public));
  testsupport::WriteFileBytes(b, FormatPublicKey(third.Public));
  testsupport::WriteFileBytes(bad, "untrusted comment: nothing\nnot a key\n");
  TXSigningPublicKey sameId = third.Public;
  sameId.Key = second.Public.Key;
  testsupport::WriteFileBytes(clash, FormatPublicKey(sameId));
  const std::string release = FormatPublicKey(trusted_.Public);

  struct Case {
    const char* name;
    TXTrustedKeys::TSources sources;
    std::vector<const TXSigningPublicKey*> keys;  // empty: the load fails
    std::string error;
  } cases[] = {
      {"release key, file and variable",
       {{release}, {a.string()}, b.string()},
       {&trusted_.Public, &second.Public, &third.Public},
       ""},
      {"variable with empty entries",
       {{}, {}, ":" + a.string() + "::" + b.string() + ":"},
       {&second.Public, &third.Public},
       ""},
      {"one key given twice", {{}, {a.string()}, a.string()}, {&second.Public}, ""},
      {"a missing file",
       {{}, {(dir_.Path() / "none.pub").string()}, ""},
       {},
       "none.pub\" cannot be read"},
      {"a file that is not a key",
       {{}, {}, a.string() + ":" + bad.string()},
       {},
       "bad.pub\" is not a public key"},
      {"a release key that is not a key",
       {{"junk"}, {}, ""},
       {},
       "release key 1 is not a public key"},
      {"another key with a trusted key's id",
       {{}, {b.string(), clash.string()}, ""},
       {},
       "of another trusted key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXTrustedKeys keys = keys_;  // a failed load leaves it as it was
    std::string error;
    const bool ok = TXTrustedKeys::Load(c.sources, &keys, &error);
    ASSERT_EQ(ok, c.error.empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(keys.Keys().size(), 1u);
      continue;
    }
    ASSERT_EQ(keys.Keys().size(), c.keys.size());
    for (const TXSigningPublicKey* key : c.keys) {
      const TXSigningPublicKey* found = keys.Find(key->KeyId);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Key, key->Key);
    }
  }

  // The program's setting reads the variable beside the files it was given.
  ::setenv(TXTrustedKeys::kVariable, b.string().c_str(), 1);
  TXTrustedKeys settings;
  std::string error;
  EXPECT_TRUE(TXTrustedKeys::LoadSettings({a.string()}, &settings, &error)) << error;
  ::unsetenv(TXTrustedKeys::kVariable);
  EXPECT_NE(settings.Find(second.Public.KeyId), nullptr);
  EXPECT_NE(settings.Find(third.Public.KeyId), nullptr);
  EXPECT_EQ(settings.Keys().size(), 2u + TXTrustedKeys::ReleaseKeys().size());
}

}  // namespace
