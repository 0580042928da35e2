// The product file (app/product.h): what a publisher writes is read as written, every fault is
// named with its line and its fix, and the form xpack setup stamps reads back the same.
#include <gtest/gtest.h>

#include <string>

#include "app/product.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// The sample product has a relative and an absolute TrustKey, titles in three languages and an @2x
// picture. It covers the path resolving and language lookups checked below.
constexpr char kGood[] = R"(# A publisher's product
[Product]
Id=quillfern
Title=Quillfern Clock
Title[de]=Quillfern-Uhr
Title[hr]=Quillfernov sat
Vendor=Quillfern Works
Server=https://setup.quillfern.example:8443
Link=https://quillfern.example/clock
TrustKey=keys/release.pub
TrustKey=/etc/quillfern/next.pub
Version=2.1

[Pictures]
Background=art/bg.png
Logo=logo.png
Icon@2x=icon64.png
)";

// TitleFor falls back to Title for any language without its own entry: 9 and 1033 do, while 7
// takes Title[de] and 1050 takes Title[hr].
TEST(ProductFile, ReadsWhatThePublisherWrote) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.Path() / "product.ini", kGood);
  TXProduct p;
  std::string error;
  ASSERT_TRUE(ReadProductFile((dir.Path() / "product.ini").string(), &p, &error)) << error;
  EXPECT_EQ(p.Id, "quillfern");
  EXPECT_EQ(p.TitleFor(9), "Quillfern Clock");
  EXPECT_EQ(p.TitleFor(7), "Quillfern-Uhr");
  EXPECT_EQ(p.TitleFor(1050), "Quillfernov sat");
  EXPECT_EQ(p.TitleFor(1033), "Quillfern Clock") << "any other language: Title";
  EXPECT_EQ(p.Vendor, "Quillfern Works");
  EXPECT_EQ(p.Server, "https://setup.quillfern.example:8443");
  EXPECT_EQ(p.Link, "https://quillfern.example/clock");
  EXPECT_EQ(p.Version, "2.1");
  ASSERT_EQ(p.TrustKeys.size(), 2u);
  // PathOf resolves a relative entry against the folder of the product file it was read from.
  EXPECT_EQ(p.PathOf(p.TrustKeys[0]), (dir.Path() / "keys/release.pub").string());
  EXPECT_EQ(p.PathOf(p.TrustKeys[1]), "/etc/quillfern/next.pub") << "an absolute path stays";
  EXPECT_EQ(p.PicturePath("Background"), (dir.Path() / "art/bg.png").string());
  EXPECT_EQ(p.PicturePath("Icon@2x"), (dir.Path() / "icon64.png").string());
  // A picture the file does not name gives an empty path.
  EXPECT_EQ(p.PicturePath("Logo@2x"), "") << "not given";

  // The stamped form reads back the same.
  ASSERT_TRUE(WriteProductFile((dir.Path() / "again.ini").string(), p, &error)) << error;
  TXProduct back;
  ASSERT_TRUE(ReadProductFile((dir.Path() / "again.ini").string(), &back, &error)) << error;
  EXPECT_EQ(back.Id, p.Id);
  EXPECT_EQ(back.Titles, p.Titles);
  EXPECT_EQ(back.Vendor, p.Vendor);
  EXPECT_EQ(back.Server, p.Server);
  EXPECT_EQ(back.Link, p.Link);
  EXPECT_EQ(back.TrustKeys, p.TrustKeys);
  EXPECT_EQ(back.Version, p.Version);
  EXPECT_EQ(back.Pictures, p.Pictures);
}

// Each fault names the file's line and what to write instead.
TEST(ProductFile, NamesEachFaultWithItsLineAndItsFix) {
  struct Case {
    const char* name;
    std::string text;
    std::string says;
  };
  const std::string head = "[Product]\nId=q\nTitle=Q\nServer=https://s.example\n";
  // A missing Server or Title is reported against the file alone, with no line number, because it
  // is a check on the whole file.
  const Case cases[] = {
      {"an unknown key lists the keys", head + "Colour=red\n",
       "product.ini:5: [Product] has no key Colour; its keys are Id, Title, Vendor, Server, Link, "
       "TrustKey, Version"},
      {"an unknown picture lists the pictures", head + "[Pictures]\nBanner=b.png\n",
       "product.ini:6: [Pictures] has no key Banner; its keys are Background, Background@2x, "
       "Logo, Logo@2x, Icon, Icon@2x"},
      {"an unknown section", head + "[Colours]\n",
       "product.ini:5: there is no section [Colours]; the sections are [Product] and [Pictures]"},
      {"a language the setup does not speak", head + "Title[fr]=Horloge\n",
       "product.ini:5: the setup speaks English, German and Croatian: Title[en], Title[de] or "
       "Title[hr], not Title[fr]"},
      {"an id that cannot name a folder", "[Product]\nId=../x\n",
       "product.ini:2: Id \"../x\" must be 1 to 40 of a-z, 0-9"},
      {"an upper-case id", "[Product]\nId=Quill\n", "product.ini:2: Id \"Quill\""},
      {"a server without https", "[Product]\nServer=http://s.example\n",
       "product.ini:2: Server needs an address such as https://HOST"},
      {"a link that is no address", head + "Link=quillfern.example\n",
       "product.ini:5: Link needs a web address"},
      {"a version of words", head + "Version=two\n",
       "product.ini:5: Version needs one to four numbers"},
      {"a key given twice", head + "Title=Again\n", "product.ini:5: Title is given twice"},
      {"a line without =", head + "Vendor\n", "product.ini:5: \"Vendor\" is no KEY=VALUE line"},
      {"a key before any section", "Id=q\n",
       "product.ini:1: the file starts with the section [Product]"},
      {"no server", "[Product]\nId=q\nTitle=Q\n", "product.ini: [Product] needs Server"},
      {"no title", "[Product]\nId=q\nServer=https://s.example\n",
       "product.ini: [Product] needs Title (Title[de], Title[hr] are optional)"},
  };
  testsupport::TempDir dir;
  const fs::path file = dir.Path() / "product.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFileBytes(file, c.text);
    TXProduct p;
    // The preset Id must survive every refused file, showing a failed read leaves the product
    // unchanged.
    p.Id = "untouched";
    std::string error;
    EXPECT_FALSE(ReadProductFile(file.string(), &p, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(p.Id, "untouched") << "a product that does not read changes nothing";
  }
  std::string error;
  TXProduct p;
  // A file that is not there is refused with its own message rather than a line fault.
  EXPECT_FALSE(ReadProductFile((dir.Path() / "missing.ini").string(), &p, &error));
  EXPECT_NE(error.find("cannot read the product file"), std::string::npos) << error;
}

TEST(ProductFile, TheBuiltInProductIsTervikCalendar) {
  const TXProduct& p = BuiltInProduct();
  EXPECT_EQ(p.Id, "tervik");
  EXPECT_EQ(p.TitleFor(7), "Tervik Kalender");
  EXPECT_EQ(p.TitleFor(1050), "Tervik Calendar");
  EXPECT_EQ(p.TitleFor(9), "Tervik Calendar");
  // The built-in product names no picture files.
  EXPECT_TRUE(p.Pictures.empty()) << "the pictures the program carries";
}

}  // namespace
