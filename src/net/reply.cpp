/*
 * Parses the setup server's tagged replies and converts their payloads. ExtractTag is the one text
 * search the other functions build on: LocalizedValue and ReadActs pick nested tags out of a value
 * it returned, and the base-25 pair codec turns format-1 payloads into UTF-8. TXReplyFiler
 * collects a raw reply in Body, and Parse reads the envelope's status and format, decodes the
 * payload into Data and empties Body, so the next reply starts from an empty stream.
 */
#include "net/reply.h"

#include "framework/strutil.h"
#include "persistence/streams.h"

X_CLASS_IMPL(TXReplyFiler);

std::string ExtractTag(std::string_view text, std::string_view name) {
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  size_t at = text.find(open);  // find() tries every position: overlapping starts are found
  if (at == std::string_view::npos) return {};
  size_t from = at + open.size();
  size_t end = text.find(close, from);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(from, end - from));
}

std::string LocalizedValue(std::string_view text, std::string_view name, uint32_t languageId) {
  std::string v = ExtractTag(text, name);
  // The search resumes two characters past the match, just after the inserted CR LF, so
  // "#13#10#13#10" becomes two line breaks and no inserted text is searched again.
  for (size_t at = v.find("#13#10"); at != std::string::npos; at = v.find("#13#10", at + 2))
    v.replace(at, 6, "\r\n");
  std::string result;
  // Only language 1050 looks for an "hr" block; 1050 without one, or with an empty one, and every
  // other language fall back to "en" and then to the whole value.
  if (languageId == 1050) result = ExtractTag(v, "hr");
  if (result.empty()) result = ExtractTag(v, "en");
  if (result.empty()) result = v;
  return result;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> list;
  if (text.empty()) return list;
  size_t start = 0;
  for (;;) {
    size_t semi = text.find(';', start);
    // Without a further semicolon npos is passed as the length, which takes the rest of the text;
    // so "a;;b" yields "a", "" and "b".
    list.emplace_back(text.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return list;
}

namespace {
int Digit25(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'O') return c - 'A' + 10;
  return -1;
}
constexpr char kDigits25[] = "0123456789ABCDEFGHIJKLMNO";
}  // namespace

std::string DecodeFormat1(std::string_view data) {
  std::u16string units;
  size_t pos = 0;
  while (pos + 1 < data.size()) {  // the last character alone is never read
    char c = data[pos];
    if (c == 8 || c == 10 || c == 13 || c == 32) {
      units.push_back(static_cast<char16_t>(c));
      ++pos;
      continue;
    }
    int hi = Digit25(c), lo = Digit25(data[pos + 1]);
    // A pair is hi * 25 + lo, so "41" gives 101 and the largest pair "OO" gives 24 * 25 + 24 =
    // 624; a bad digit on either side gives U+FFFD and still consumes both characters.
    units.push_back(hi < 0 || lo < 0 ? u'\uFFFD' : static_cast<char16_t>(hi * 25 + lo));
    pos += 2;
  }
  return Utf16ToUtf8(units);
}

std::string EncodeFormat1(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    if (u == 8 || u == 10 || u == 13 || u == 32) {
      out += static_cast<char>(u);
    } else if (u < 625) {
      out += kDigits25[u / 25];
      out += kDigits25[u % 25];
    } else {
      out += "OO";  // beyond two digits: not representable in this encoding
    }
  }
  return out;
}

TXReplyActs ReadActs(std::string_view description) {
  std::string acts = ExtractTag(description, "acts");
  return {ExtractTag(acts, "aid"), ExtractTag(acts, "adata")};
}

TXReplyFiler::TXReplyFiler() = default;
TXReplyFiler::~TXReplyFiler() = default;

void TXReplyFiler::Init() {
  inherited::Init();
  Body = New<TMemoryStream>();
}

bool TXReplyFiler::Parse() {
  Status = 0;
  Format = 0;
  Data.clear();
  try {
    std::string body = Body->ToString();
    std::string status = ExtractTag(body, "cgi_status");
    std::optional<int64_t> code = ParseInt64(Trim(ExtractTag(status, "code")));
    // Codes outside 1..3, or text that is not a number, become 0, which Parse reports as failure
    // just like 3.
    Status = (code && *code >= 1 && *code <= 3) ? static_cast<uint8_t>(*code) : 0;
    if (Status == 1) {
      std::string formatText = ExtractTag(status, "format");
      std::optional<int64_t> format = ParseInt64(Trim(formatText));
      if (!format)
        Format = 0;
      else
        Format = (*format >= 0 && *format <= 3) ? static_cast<uint8_t>(*format) : 2;
      std::string block;
      size_t open = body.find("<cgi_data>");
      size_t close = body.rfind("</cgi_data>");
      // 10 is the length of "<cgi_data>"; the test keeps substr from running when the last close
      // tag ends before the open tag's text begins.
      if (open != std::string::npos && close != std::string::npos && close >= open + 10)
        block = body.substr(open + 10, close - open - 10);
      Data = Format == 1 ? DecodeFormat1(block) : block;
    }
  } catch (const std::exception&) {
    Status = 0;
  }
  // Body is emptied on every path, including after an exception, so the filer is ready for the
  // next reply.
  Body->SetSize(0);
  return Status == 1 || Status == 2;
}
