// The causes of failed requests and downloads, each produced for real against the setup server
// on 127.0.0.1 (a closed port, a name that cannot resolve, a certificate of a CA nobody trusts,
// a missing or foreign signature, an untrusted key, an error status), and the addresses' host
// and port as the causes' texts name them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/persistent.h"
#include "net/download.h"
#include "net/http.h"
#include "net/netcause.h"
#include "net/programs.h"
#include "net/signing.h"
#include "persistence/streams.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "tasks/future.h"

namespace {

namespace fs = std::filesystem;
using nettest::TClosedPort;
using nettest::TKeyPair;
using nettest::TSetupServer;

// An address below a reserved top-level name: it never resolves.
constexpr char kNoHost[] = "https://nohost.invalid/a.pkg";

TEST(NetCauseAddress, HostAndPortAreThoseTheAddressConnectsTo) {
  struct Case {
    const char* url;
    const char* host;
    const char* hostPort;
  } cases[] = {
      {"https://setup.example/cgi/x.php?a=1", "setup.example", "setup.example:443"},
      {"https://127.0.0.1:8443/a.pkg", "127.0.0.1", "127.0.0.1:8443"},
      {"http://setup.example#top", "setup.example", "setup.example:80"},
      {"https://user:secret@setup.example:9/", "setup.example", "setup.example:9"},
      {"https://[::1]:8443/a.pkg", "[::1]", "[::1]:8443"},
      {"https://[::1]/a.pkg", "[::1]", "[::1]:443"},
      {"HTTPS://Setup.Example", "Setup.Example", "Setup.Example:443"},
      {"not an address", "not an address", "not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AddressHost(c.url), c.host);
    EXPECT_EQ(AddressHostPort(c.url), c.hostPort);
  }
}

class NetCauseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost,nohost.invalid", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,nohost.invalid", 1);
  }
  void SetUp() override {
    const fs::path keyFile = dir_.Path() / "trusted.pub";
    testsupport::WriteFileBytes(keyFile, FormatPublicKey(trusted_.Public));
    std::string error;
    ASSERT_TRUE(TXTrustedKeys::Load({{}, {keyFile.string()}, {}}, &keys_, &error)) << error;
    ASSERT_TRUE(server_.Start()) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());
  }
  void TearDown() override { TQvHTTP::ResetCAFile(); }

  testsupport::TempDir dir_;
  TKeyPair trusted_, stranger_;
  TXTrustedKeys keys_;
  TSetupServer server_;
};

// The transport classifies what the library reports; its own checks (limits, redirects) and
// faults without a cause of these stay None, with the fault text as the only account.
TEST_F(NetCauseTest, TheTransportTellsTheCausesAPersonCanActOn) {
  server_.WriteFile("a.pkg", "package");
  TClosedPort closed;
  TSetupServer foreign;  // its own CA, which this process does not trust
  ASSERT_TRUE(foreign.Start()) << foreign.Failure();
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.Port()) + "/a.pkg";
  struct Case {
    const char* name;
    std::string url;
    TXNetCauseKind cause;
  } cases[] = {
      {"delivered", server_.Url("/a.pkg"), TXNetCauseKind::None},
      {"a refused connection", refused, TXNetCauseKind::Refused},
      {"a name that does not resolve", kNoHost, TXNetCauseKind::UnknownHost},
      {"a certificate of an untrusted CA", foreign.Url("/a.pkg"),
       TXNetCauseKind::UntrustedCertificate},
      {"a malformed address", "https://", TXNetCauseKind::None},
      {"a body beyond the limit", server_.Url("/a.pkg"), TXNetCauseKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQvRequestOptions options;
    if (std::string(c.name) == "a body beyond the limit") options.BodyLimit = 3;
    const TQvReply reply = TQvHTTP::Fetch(c.url, options);
    EXPECT_EQ(reply.Cause.Kind, c.cause) << NetCauseName(reply.Cause.Kind) << ": " << reply.Fault;
    EXPECT_EQ(TQvHTTP::LastFaultCause().Kind, c.cause);
    if (c.cause != TXNetCauseKind::None) {
      EXPECT_FALSE(reply.Body);
      EXPECT_EQ(reply.Cause.Address, c.url);
    }
  }
}

// The description's POST: the same causes, and an error status (its page is no envelope).
TEST_F(NetCauseTest, ThePostTellsItsCauseBesideTheErrorText) {
  TClosedPort closed;
  auto lines = New<TStringList>();
  lines->Add("app=tervik");
  struct Case {
    const char* name;
    std::string url;
    TXNetCauseKind cause;
    std::string value;
  } cases[] = {
      {"answered", server_.DescriptionUrl(), TXNetCauseKind::None, ""},
      {"an error status", server_.Url("/cgi/elsewhere.php"), TXNetCauseKind::ServerStatus, "404"},
      {"a refused connection", "https://127.0.0.1:" + std::to_string(closed.Port()) + "/cgi",
       TXNetCauseKind::Refused, ""},
      {"a name that does not resolve", kNoHost, TXNetCauseKind::UnknownHost, ""},
  };
  server_.WriteFile("description.txt", "<files>x</files>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TXTask<std::string> f = TQvHTTP::Post(c.url, lines.get());
    const TXNetCause cause = TQvHTTP::LastFaultCause();
    EXPECT_EQ(cause.Kind, c.cause) << NetCauseName(cause.Kind) << ": " << TQvHTTP::LastFaultText();
    EXPECT_EQ(cause.Value, c.value);
    const std::optional<TXTaskResult<std::string>> settled = f.Peek();
    ASSERT_TRUE(settled);
    EXPECT_EQ(!settled->has_value(), c.cause != TXNetCauseKind::None);
  }
}

// A download's cause names the package's address, also when its signature's request failed.
TEST_F(NetCauseTest, EachFailureOfTheSignedChainHasItsCause) {
  const std::string data = "the package";
  TClosedPort closed;
  struct Case {
    const char* name;
    std::string signature;  // of a.pkg; "" for none
    std::vector<std::string> faults;
    bool noKeys;
    TXNetCauseKind cause;
    std::string value;
    TXDownloadFault fault;
  } cases[] = {
      {"no signature", "", {}, false, TXNetCauseKind::NoSignature, "",
       TXDownloadFault::Signature},
      {"a signature for another file", trusted_.SignFile(data, "b.pkg"), {}, false,
       TXNetCauseKind::NoSignature, "", TXDownloadFault::Signature},
      {"a signature of other bytes", trusted_.SignFile(data + "x", "a.pkg"), {}, false,
       TXNetCauseKind::NoSignature, "", TXDownloadFault::Signature},
      {"a key that is not trusted", stranger_.SignFile(data, "a.pkg"), {}, false,
       TXNetCauseKind::UntrustedKey, KeyIdText(stranger_.Public.KeyId),
       TXDownloadFault::Signature},
      {"no key trusted at all", trusted_.SignFile(data, "a.pkg"), {}, true,
       TXNetCauseKind::NoKeys, "", TXDownloadFault::Address},
      {"the package answers 404", trusted_.SignFile(data, "a.pkg"), {"--fault", "/a.pkg=404"},
       false, TXNetCauseKind::ServerStatus, "404", TXDownloadFault::Transfer},
      {"a cut body: no cause of these", trusted_.SignFile(data, "a.pkg"),
       {"--fault", "/a.pkg=cut"}, false, TXNetCauseKind::None, "", TXDownloadFault::Transfer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.WriteFile("a.pkg", data);
    fs::remove(server_.Root() / "a.pkg.minisig");
    if (!c.signature.empty()) server_.WriteFile("a.pkg.minisig", c.signature);
    if (!c.faults.empty()) {
      server_.Stop();
      ASSERT_TRUE(server_.Start(c.faults)) << server_.Failure();
    }
    const std::string url = server_.Url("/a.pkg");

    const TXDownload d = DownloadVerified(url, c.noKeys ? TXTrustedKeys() : keys_);

    EXPECT_FALSE(d);
    EXPECT_EQ(d.Fault, c.fault) << DownloadFaultName(d.Fault) << ": " << d.Failure;
    EXPECT_EQ(d.Cause.Kind, c.cause) << NetCauseName(d.Cause.Kind) << ": " << d.Failure;
    EXPECT_EQ(d.Cause.Value, c.value);
    EXPECT_EQ(d.Cause.Address, c.cause == TXNetCauseKind::None ? "" : url);
  }
  // The transport's causes reach the download with the package's address (the signature was
  // the request that failed).
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.Port()) + "/a.pkg";
  const TXDownload down = DownloadVerified(refused, keys_);
  EXPECT_EQ(down.Cause.Kind, TXNetCauseKind::Refused) << down.Failure;
  EXPECT_EQ(down.Cause.Address, refused);
  EXPECT_EQ(down.Fault, TXDownloadFault::Transfer);
}

}  // namespace
