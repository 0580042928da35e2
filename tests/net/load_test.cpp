// The load generator (xsetup-load) against the real setup server: its smallest case in full,
// a busy description waited out, and servers that are not on this machine refused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/programs.h"
#include "support/run.h"

namespace {

using nettest::TSetupServer;

std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return bytes;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two packages, one smaller than a range and one larger, each with a signature file.
    for (const auto& [name, size] : {std::pair<std::string, size_t>{"a.pkg", 3000},
                                     std::pair<std::string, size_t>{"b.pkg", 300000}}) {
      server_.WriteFile(name, Bytes(size, static_cast<unsigned>(size)));
      server_.WriteFile(name + ".minisig", "signature of " + name + "\n");
      files_ += static_cast<long long>(size + ("signature of " + name + "\n").size());
    }
  }
  // Starts the server and describes both packages; answers the description's reply's size.
  long long Start(const std::vector<std::string>& args) {
    EXPECT_TRUE(server_.Start(args)) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());  // the request log's marker
    const std::string description =
        "<files>" + server_.Url("/a.pkg") + ";" + server_.Url("/b.pkg") + "</files>";
    server_.WriteFile("description.txt", description);
    // The envelope of code 1, format 0 (xsetup-server's reply).
    return static_cast<long long>(
        std::string("<cgi_status><code>1</code><format>0</format></cgi_status><cgi_data>" +
                    description + "</cgi_data>")
            .size());
  }
  testsupport::TProgramResult Load(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {XSETUP_LOAD_PATH, "--server", server_.Url(""), "--ca",
                                     server_.CAFile().string(), "--split", "65536"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::RunProgram(argv, {}, 120000);
  }
  // The statuses of the request log, without their byte counts.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& line : server_.Requests()) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
  }

  void TearDown() override { TQvHTTP::ResetCAFile(); }

  TSetupServer server_;
  long long files_ = 0;
};

// Ten setups at once, each its whole conversation in the setup's order: no error, and every
// byte of the reply, the signatures and the packages (the larger one in two ranges).
TEST_F(LoadTest, TenSetupsAtOnceGetEveryByteWithoutAnError) {
  const long long reply = Start({});
  const auto r = Load({"--setups", "10"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("setups=10 conversations=10 completed=10 errors=0 busy=0 "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" bytes=" + std::to_string(10 * (reply + files_)) + " "), std::string::npos)
      << "expected " << 10 * (reply + files_) << ": " << r.out;
  const std::vector<std::string> requests = Requests();
  auto count = [&requests](const std::string& line) {
    return std::count(requests.begin(), requests.end(), line);
  };
  EXPECT_EQ(count("POST /cgi/orvane/orvane.php 200"), 10);
  EXPECT_EQ(count("GET /a.pkg.minisig 200") + count("GET /b.pkg.minisig 200"), 20);
  EXPECT_EQ(count("GET /a.pkg 206"), 10) << "one range holds it whole";
  EXPECT_EQ(count("GET /b.pkg 206"), 20) << "two ranges, as an update fetches it";
}

// A server that turns the first description away with 503 and Retry-After: that setup waits
// and asks again; every conversation still completes, and the wait is counted.
TEST_F(LoadTest, ABusyReplyIsWaitedOutAndTheConversationCompletes) {
  Start({"--fault", "/cgi/orvane/orvane.php=busy:1"});
  const auto r = Load({"--setups", "3", "--conversations", "6"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("setups=3 conversations=6 completed=6 errors=0 busy=1 "), std::string::npos)
      << r.out;
}

TEST(LoadCommandLine, OnlyServersOnThisMachineAndSaneBoundsAreTaken) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--server", "https://example.com"}, "only a server on this machine is played against"},
      {{"--server", "https://10.0.0.1:8443"}, "only a server on this machine"},
      {{"--server", "https://127.0.0.1.example.com"}, "only a server on this machine"},
      {{"--server", "ftp://127.0.0.1"}, "only a server on this machine"},
      {{}, "--server is required"},
      {{"--server", "https://127.0.0.1", "--setups", "0"}, "--setups needs a number from 1"},
      {{"--server", "https://127.0.0.1", "--seconds", "99999"}, "--seconds needs a number"},
      {{"--server", "https://127.0.0.1", "--setup", "3"}, "did you mean --setups?"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {XSETUP_LOAD_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = testsupport::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no figures without a run";
  }
}

}  // namespace
