// The transport reading an offline copy (net/source.h): which file an address names, which
// description a setup of a version gets, and a GET served with the callbacks of a reply. No
// server runs: any request that reached the network would fail (the addresses name a host that
// does not resolve).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/persistent.h"
#include "net/http.h"
#include "net/source.h"
#include "persistence/streams.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

constexpr char kHost[] = "https://nohost.invalid/files/";

class OfflineCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture folder holds two versioned descriptions, a large package, a name with a space
    // and a dot file. UseOfflineCopy routes the transport to this copy until TearDown clears it.
    const auto& d = dir_.Path();
    testsupport::WriteFileBytes(d / "description-5.3.txt", "<files>for 5.3</files>");
    testsupport::WriteFileBytes(d / "description-5.4.txt", "<files>for 5.4</files>");
    testsupport::WriteFileBytes(d / "calendar.pkg", Body());
    testsupport::WriteFileBytes(d / "my file.pkg", "spaced");
    testsupport::WriteFileBytes(d / ".hidden", "no");
    std::string why;
    copy_ = TXOfflineCopy::Open(d.string(), &why);
    ASSERT_TRUE(copy_) << why;
    UseOfflineCopy(copy_);
  }
  // Clearing the copy keeps it from serving requests made by later tests in the same process.
  void TearDown() override { UseOfflineCopy(nullptr); }

  static std::string Body() {
    // 600 KiB of the repeating alphabet gives every offset a known byte, so a range can be
    // compared with substr.
    std::string bytes;
    for (int i = 0; i < 600 * 1024; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<const TXOfflineCopy> copy_;
};

// Only the name of an existing, non-hidden file in the copy is accepted. The query and fragment
// are dropped and %20 decodes to a space. Dots and slashes are refused even when percent-encoded,
// and an empty or missing name is refused too.
TEST_F(OfflineCopyTest, AnAddressNamesOnlyAPlainFileOfTheCopy) {
  const struct Case {
    const char* address;
    const char* file;  // "" when refused
  } cases[] = {
      {"calendar.pkg", "calendar.pkg"},
      {"calendar.pkg?token=1#x", "calendar.pkg"},
      {"my%20file.pkg", "my file.pkg"},
      {"..", ""},
      {"%2e%2e", ""},
      {"..%2Fcalendar.pkg", ""},
      {"sub%2Fcalendar.pkg", ""},
      {".hidden", ""},
      {"", ""},
      {"missing.pkg", ""},
  };
  // A refused address must give an empty path together with a non-empty reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::string why;
    const std::string path = copy_->PathOf(kHost + std::string(c.address), &why);
    if (*c.file) {
      EXPECT_EQ(path, (dir_.Path() / c.file).string());
    } else {
      EXPECT_EQ(path, "");
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST_F(OfflineCopyTest, ASetupGetsTheDescriptionOfItsVersionElseTheNewest) {
  // Versions lists the versions found in the description file names.
  EXPECT_EQ(copy_->Versions(), (std::vector<std::string>{"5.3", "5.4"}));
  const struct Case {
    const char* version;
    const char* text;
  } cases[] = {{"5.3", "for 5.3"}, {"5.3.0.0", "for 5.3"}, {"5.4", "for 5.4"},
               {"5.2", "for 5.4"}, {"5.10", "for 5.4"},    {"", "for 5.4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Through the transport, as the Download page asks.
    auto lines = New<TStringList>();
    lines->Add("app=tervik");
    lines->Add(std::string("ver=") + c.version);
    std::string reply;
    TQvHTTP::Post("https://nohost.invalid/cgi/orvane/orvane.php", lines.get())
        .OnValue([&](const std::string& value) { reply = value; });
    EXPECT_EQ(reply, "<files>" + std::string(c.text) + "</files>");
  }
}

TEST_F(OfflineCopyTest, AGetIsServedFromTheCopyWithTheCallbacksOfAReply) {
  const std::string body = Body();
  // Without a range the whole file comes back with status 200.
  TQvReply whole = TQvHTTP::Fetch(std::string(kHost) + "calendar.pkg");
  ASSERT_TRUE(whole.Body) << whole.Fault;
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(whole.Body->ToString(), body);

  // A range, into a sink, with the progress of the part.
  auto http = New<TQvHTTP>();
  std::string received;
  long status = 0;
  int64_t start = -1, total = 0;
  std::vector<int32_t> progress;
  http->Progress = MakeProgressReceiver([&](int32_t perMille) { progress.push_back(perMille); });
  // Asking for bytes from offset 1000 gives status 206. OnBodyStart gets 1000 as the start and the
  // full size as the total, and the sink gets body.substr(1000).
  http->RangeFrom = 1000;
  http->OnBodyStart = [&](long s, int64_t from, int64_t all, std::string*) {
    status = s;
    start = from;
    total = all;
    return true;
  };
  http->Sink = [&](const uint8_t* data, size_t size, std::string*) {
    received.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  ASSERT_TRUE(http->Execute(std::string(kHost) + "calendar.pkg", nullptr, nullptr))
      << http->FaultText();
  EXPECT_EQ(http->ResponseCode(), 206);
  EXPECT_EQ(status, 206);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(total, static_cast<int64_t>(body.size()));
  EXPECT_EQ(received, body.substr(1000));
  ASSERT_FALSE(progress.empty());
  // Progress is counted in thousandths, so 1000 marks the part as complete.
  EXPECT_EQ(progress.back(), 1000);

  // A file the copy does not hold fails, naming it; so does a body over the limit.
  TQvReply missing = TQvHTTP::Fetch(std::string(kHost) + "other.pkg");
  EXPECT_FALSE(missing.Body);
  EXPECT_NE(missing.Fault.find("has no file \"other.pkg\""), std::string::npos) << missing.Fault;
  TQvRequestOptions small;
  // A 1024-byte limit, far below the 600 KiB body, makes Fetch answer with no body and OverLimit
  // set.
  small.BodyLimit = 1024;
  TQvReply over = TQvHTTP::Fetch(std::string(kHost) + "calendar.pkg", small);
  EXPECT_FALSE(over.Body);
  EXPECT_TRUE(over.OverLimit);
}

TEST(OfflineCopyOpenTest, AFolderWithoutADescriptionIsNoCopy) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.Path() / "calendar.pkg", "x");
  // Description files whose names hold an empty or non-numeric version don't count, so this folder
  // is refused. A missing folder is refused with a different reason.
  testsupport::WriteFileBytes(dir.Path() / "description-.txt", "no version");
  testsupport::WriteFileBytes(dir.Path() / "description-5.x.txt", "not a version");
  std::string why;
  EXPECT_FALSE(TXOfflineCopy::Open(dir.Path().string(), &why));
  EXPECT_NE(why.find("holds no setup description"), std::string::npos) << why;
  EXPECT_FALSE(TXOfflineCopy::Open((dir.Path() / "none").string(), &why));
  EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
}

}  // namespace
