//===- net/reply.h - The setup server's tagged replies -*- C++ -*-===//
//
// The server answers with tagged values: a value stands between "<name>" and "</name>"; tags
// may hold other tags; there is no other syntax. ExtractTag finds a tag by plain text search
// (the first "<name>" anywhere wins, nesting is not known) and takes what stands up to the next
// "</name>". The envelope:
//
//   <cgi_status><code>1</code><format>1</format></cgi_status><cgi_data>PAYLOAD</cgi_data>
//
// code 1: success with the payload decoded by format (0, 2, 3 unchanged; 1 base-25 digit pairs
// as UTF-16 code units); code 2: success without data; code 3 and anything else: failure. The
// payload runs from the first "<cgi_data>" to the last "</cgi_data>" of the reply.
//
// Threads: a filer belongs to the thread that parses; the free functions are pure.
// Failure: nothing here reports an error; missing tags give empty values.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/objects.h"

class TMemoryStream;

std::string ExtractTag(std::string_view text, std::string_view name);
// The localized form: "#13#10" becomes CR LF; then the "hr" block for 1050, else the "en"
// block, else the whole value.
std::string LocalizedValue(std::string_view text, std::string_view name, uint32_t languageId);
// Splits at ";": "" gives no entry; "a;b;" gives "a", "b", "".
std::vector<std::string> SplitList(std::string_view text);
// Digit pairs in base 25 ("0".."9", "A".."O"), each a UTF-16 code unit; backspace, line feed,
// carriage return and space are copied; a single character left at the end is dropped; a pair
// with another character decodes to U+FFFD.
std::string DecodeFormat1(std::string_view data);
std::string EncodeFormat1(std::u16string_view text);  // the inverse, for servers and tests

// The acts block of a setup description: a registry value for the user.
struct TXReplyActs {
  std::string Aid;
  std::string Adata;
};
TXReplyActs ReadActs(std::string_view description);

class TXReplyFiler : public TXObject {
  X_CLASS(TXReplyFiler, TXObject)
 public:
  TXReplyFiler();
  ~TXReplyFiler() override;
  void Init() override;

  uint8_t Status = 0;
  uint8_t Format = 0;
  TXOwn<TMemoryStream> Body;  // the transport writes the raw reply here
  std::string Data;           // the decoded payload (UTF-8)

  // Reads Body, then empties it. True for status 1 or 2.
  bool Parse();
};
