/*
 * Runs one fuzz input through the reply parser and the description readers, and returns the first
 * broken expectation as text, or an empty string. FuzzReplyInput builds a body, parses it twice
 * through ParseOnce and compares the two TParsed snapshots. It then hands the decoded data and the
 * raw body to CheckDescription, which runs CheckTag on each description tag and CheckList on the
 * two list tags. CheckFormat1RoundTrip then tests the format 1 encoder against the decoder, using
 * code units made from the same bytes.
 */
#include "reply_entry.h"

#include <algorithm>
#include <string_view>

#include "framework/strutil.h"
#include "net/reply.h"
#include "persistence/streams.h"

namespace {

constexpr std::string_view kDescriptionTags[] = {"setup_link", "msg",   "title",       "subtitle",
                                                 "link",       "version", "base_search", "base_files",
                                                 "files",      "acts",    "aid",         "adata"};

// True when converting to UTF-16 and back returns the same bytes; an invalid sequence changes on
// the way and so fails.
bool ValidUtf8(const std::string& s) {
  return Utf16ToUtf8(Utf8ToUtf16(s)) == s;
}

struct TParsed {
  bool ok = false;
  uint8_t status = 0, format = 0;
  std::string data;
  bool operator==(const TParsed&) const = default;
};

// The filer's body is replaced before each parse, so a second call sees the same input. The four
// results are copied into a TParsed, which the defaulted == compares field by field.
TParsed ParseOnce(TXReplyFiler* filer, std::string_view body) {
  filer->Body->SetSize(0);
  filer->Body->WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  TParsed p;
  p.ok = filer->Parse();
  p.status = filer->Status;
  p.format = filer->Format;
  p.data = filer->Data;
  return p;
}

// A tag passes when its value holds no closing tag and a non-empty value stands literally between
// the opening and closing tag. Its localized values for three language ids must also keep no
// stored #13#10, and ids 7 and 9 must read alike.
std::string CheckTag(std::string_view text, std::string_view name) {
  const std::string value = ExtractTag(text, name);
  const std::string close = "</" + std::string(name) + ">";
  if (value.find(close) != std::string::npos)
    return "the value of <" + std::string(name) + "> holds its closing tag";
  if (!value.empty() &&
      text.find("<" + std::string(name) + ">" + value + close) == std::string_view::npos)
    return "the value of <" + std::string(name) + "> does not stand between its tags";
  for (uint32_t language : {7u, 9u, 1050u}) {
    const std::string localized = LocalizedValue(text, name, language);
    if (localized.find("#13#10") != std::string::npos)
      return "a localized value kept a stored line break";
  }
  if (LocalizedValue(text, name, 7) != LocalizedValue(text, name, 9))
    return "German and English read different localized values";
  return {};
}

std::string CheckList(std::string_view text) {
  const std::vector<std::string> list = SplitList(text);
  // Each ';' adds one entry, so "a;;b" must split into three entries, and an empty text into none.
  const auto semis = static_cast<size_t>(std::count(text.begin(), text.end(), ';'));
  if (list.size() != (text.empty() ? 0 : semis + 1)) return "a list has the wrong entry count";
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) joined += (i ? ";" : "") + list[i];
  if (joined != text) return "a list joined back differs from its text";
  return {};
}

std::string CheckDescription(std::string_view text) {
  for (std::string_view name : kDescriptionTags)
    if (std::string broken = CheckTag(text, name); !broken.empty()) return broken;
  for (std::string_view name : {"files", "base_files"})
    if (std::string broken = CheckList(ExtractTag(text, name)); !broken.empty()) return broken;
  const TXReplyActs acts = ReadActs(text);
  const std::string block = ExtractTag(text, "acts");
  // An empty Aid or Adata is found at position 0, so it passes.
  if (block.find(acts.Aid) == std::string::npos || block.find(acts.Adata) == std::string::npos)
    return "the acts were not read from the acts block";
  return {};
}

// Code units from the bytes (two a unit), encoded and decoded again.
std::string CheckFormat1RoundTrip(std::string_view bytes) {
  std::u16string units;
  // Each pair of bytes forms a little-endian unit, reduced modulo 700; an odd last byte is
  // ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) |
                                           static_cast<uint8_t>(bytes[i + 1]) << 8) % 700));
  std::u16string expected;
  for (char16_t u : units) expected.push_back(u < 625 ? u : u'\u0270');  // "OO" is 624
  if (!expected.empty()) {
    const char16_t last = expected.back();
    if (last == 8 || last == 10 || last == 13 || last == 32) expected.pop_back();
  }
  if (Utf8ToUtf16(DecodeFormat1(EncodeFormat1(units))) != expected)
    return "format 1 did not give back the code units it encoded";
  return {};
}

}  // namespace

std::string FuzzReplyInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string body;
  // Modes 0 to 3 wrap rest as the payload of a code 1 envelope in that format. For example, bytes
  // {2, 'x'} give format 2 and payload "x". Higher modes parse rest as it is.
  if (mode < 4) {
    body = "<cgi_status><code>1</code><format>" + std::to_string(mode) +
           "</format></cgi_status><cgi_data>" + std::string(rest) + "</cgi_data>";
  } else {
    body = std::string(rest);
  }

  TXOwn<TXReplyFiler> filer = New<TXReplyFiler>();
  const TParsed first = ParseOnce(filer.get(), body);
  if (filer->Body->Size() != 0) return "Parse left the body";
  if (first.ok != (first.status == 1 || first.status == 2)) return "success does not match status";
  if (first.status > 3 || first.format > 3) return "status or format out of range";
  // Only status 1 may carry data or a non-zero format.
  if (first.status != 1 && (!first.data.empty() || first.format != 0))
    return "a reply without data kept a format or data";
  if (first.status == 1 && first.format != 1 && body.find(first.data) == std::string::npos)
    return "an unencoded payload is not part of the reply";
  if (first.format == 1 && !ValidUtf8(first.data)) return "format 1 decoded to broken UTF-8";
  if (mode < 4) {
    // For mode 1 the payload must equal what DecodeFormat1 makes of rest; the other modes must
    // give it back unchanged.
    const std::string expected = mode == 1 ? DecodeFormat1(rest) : std::string(rest);
    if (!first.ok || first.status != 1 || first.format != mode || first.data != expected)
      return "a well-formed envelope did not give its payload";
  }
  if (ParseOnce(filer.get(), body) != first) return "parsing the same reply twice differs";
  // An emptied body must fail with status 0 and no data, so a parse keeps nothing from the
  // previous one.
  filer->Body->SetSize(0);
  if (filer->Parse() || filer->Status != 0 || !filer->Data.empty())
    return "an empty body parsed as success";

  if (std::string broken = CheckDescription(first.data); !broken.empty()) return broken;
  if (std::string broken = CheckDescription(body); !broken.empty()) return broken;
  return CheckFormat1RoundTrip(rest);
}
