// The setup server's tagged replies.
#include <gtest/gtest.h>

#include "net/reply.h"
#include "persistence/streams.h"

namespace {

// The body is emptied before the reply bytes are written, so nothing from an earlier parse
// remains.
bool ParseReply(TXReplyFiler& f, const std::string& reply) {
  f.Body->SetSize(0);
  f.Body->Write(reply.data(), static_cast<int64_t>(reply.size()));
  return f.Parse();
}

TEST(ReplyTest, Envelope) {
  // Each row gives the expected result and the Status, Format and Data left after parsing. Code 2
  // drops the payload, a missing format reads as 0, and format 7 reads as 2. An unknown code fails
  // with status 0, a failing code 3 still keeps its status, and a payload without a closing tag
  // gives empty data.
  struct Case {
    const char* reply;
    bool ok;
    int status, format;
    const char* data;
  } cases[] = {
      {"<cgi_status><code>1</code><format>0</format></cgi_status><cgi_data>abc</cgi_data>", true, 1,
       0, "abc"},
      {"<cgi_status><code>2</code></cgi_status><cgi_data>ignored</cgi_data>", true, 2, 0, ""},
      {"<cgi_status><code>1</code></cgi_status><cgi_data>x</cgi_data>", true, 1, 0, "x"},
      {"<cgi_status><code>1</code><format>7</format></cgi_status><cgi_data>x</cgi_data>", true, 1,
       2, "x"},
      {"<cgi_status><code>7</code></cgi_status><cgi_data>x</cgi_data>", false, 0, 0, ""},
      {"<cgi_status><code>3</code></cgi_status>", false, 3, 0, ""},
      {"no envelope at all", false, 0, 0, ""},
      {"<cgi_status><code>x1</code></cgi_status>", false, 0, 0, ""},
      // The payload may itself hold the closing tag: the last one ends it.
      {"<cgi_status><code>1</code></cgi_status><cgi_data>a</cgi_data>b</cgi_data> trailing", true,
       1, 0, "a</cgi_data>b"},
      {"<cgi_status><code>1</code><format>1</format></cgi_status><cgi_data>3435</cgi_data>", true,
       1, 1, "OP"},
      {"<cgi_status><code>1</code></cgi_status><cgi_data>no end", true, 1, 0, ""},
  };
  for (const Case& c : cases) {
    // A fresh filer per row keeps one row's fields from leaking into the next.
    auto owned = New<TXReplyFiler>();
    TXReplyFiler& f = *owned;
    EXPECT_EQ(ParseReply(f, c.reply), c.ok) << c.reply;
    EXPECT_EQ(f.Status, c.status) << c.reply;
    EXPECT_EQ(f.Format, c.format) << c.reply;
    EXPECT_EQ(f.Data, c.data) << c.reply;
    EXPECT_EQ(f.Body->Size(), 0);  // emptied after parsing
  }
}

// Digits are pairs of upper-case hexadecimal characters, and spaces and CR LF pass through
// unchanged. A lower-case letter yields the replacement character. The last check round-trips
// UTF-16 text with non-ASCII letters through EncodeFormat1.
TEST(ReplyTest, Format1Digits) {
  EXPECT_EQ(DecodeFormat1("34"), "O");
  EXPECT_EQ(DecodeFormat1("AC"), "Ć");
  EXPECT_EQ(DecodeFormat1("34 35\r\n3435"), "O P\r\nOP");
  EXPECT_EQ(DecodeFormat1("343"), "O");            // an odd digit at the end is dropped
  EXPECT_EQ(DecodeFormat1("34 "), "O");            // so is a last separator standing alone
  EXPECT_EQ(DecodeFormat1("3a"), "\xEF\xBF\xBD");  // lower case is no digit
  std::u16string text = u"Tervik Kalender č ž\r\nĆao";
  EXPECT_EQ(DecodeFormat1(EncodeFormat1(text)), "Tervik Kalender č ž\r\nĆao");
}

// A tag name must not match inside a longer name: "link" skips "setup_link", and "files" skips
// "base_files". A tag that is opened but never closed gives empty text.
TEST(ReplyTest, TagsAreFoundLiterally) {
  std::string d =
      "<setup_link></setup_link><subtitle>Sub</subtitle><base_files>b1;b2</base_files>"
      "<files>f1;f2;</files><title>T</title><link>L</link>";
  EXPECT_EQ(ExtractTag(d, "title"), "T");
  EXPECT_EQ(ExtractTag(d, "files"), "f1;f2;");
  EXPECT_EQ(ExtractTag(d, "link"), "L");
  EXPECT_EQ(ExtractTag(d, "setup_link"), "");
  EXPECT_EQ(ExtractTag("<<en>x</en>", "en"), "x");  // a stray "<" in front
  EXPECT_EQ(ExtractTag("<a><b>1</b></a>", "a"), "<b>1</b>");
  EXPECT_EQ(ExtractTag("<a>open only", "a"), "");
  // A trailing semicolon leaves an empty last item, while an empty text gives no items at all.
  EXPECT_EQ(SplitList(ExtractTag(d, "files")), (std::vector<std::string>{"f1", "f2", ""}));
  EXPECT_TRUE(SplitList("").empty());
}

// With 1050 the hr entry is chosen, and other numbers fall back to en. A value without language
// entries comes back as it is, and #13#10 turns into CR LF.
TEST(ReplyTest, LocalizedValues) {
  std::string d = "<msg><en>Hello#13#10there</en><hr>Bok</hr></msg><plain>Same</plain>";
  EXPECT_EQ(LocalizedValue(d, "msg", 1050), "Bok");
  EXPECT_EQ(LocalizedValue(d, "msg", 7), "Hello\r\nthere");
  EXPECT_EQ(LocalizedValue(d, "msg", 9), "Hello\r\nthere");
  EXPECT_EQ(LocalizedValue(d, "plain", 1050), "Same");
  EXPECT_EQ(LocalizedValue("<m><en>E</en></m>", "m", 1050), "E");
  // ReadActs takes the aid and adata values from an acts block.
  TXReplyActs acts = ReadActs("<acts><aid>Key</aid><adata>Value</adata></acts>");
  EXPECT_EQ(acts.Aid, "Key");
  EXPECT_EQ(acts.Adata, "Value");
}

}  // namespace
