// xlgc: the language compiler. Turns a readable UTF-8 language source into a language file
// (".xlg") and prints language files back as source. The source format is described in
// docs/language-files.md.
//
//   xlgc SOURCE OUTPUT.xlg      compile
//   xlgc --decode FILE.xlg      print a language file as source
//   xlgc --alphabet             print the 36 symbols of the stored word form
//
// Exit status: 0 success, 1 a bad source or language file, 2 a usage error. Messages about a
// source name its line: "SOURCE:LINE: message".
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors.h"
#include "framework/strutil.h"
#include "locale/lgfile.h"
#include "locale/lgtable.h"
#include "persistence/container.h"
#include "persistence/filer.h"
#include "persistence/streams.h"
#include "platform/fileversion.h"

namespace {

// The same three exit statuses that the usage text lists.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage:\n"
    "  xlgc SOURCE OUTPUT.xlg    compile a language source into a language file\n"
    "  xlgc --decode FILE.xlg    print a language file as language source\n"
    "  xlgc --alphabet           print the 36 symbols of the stored word form\n"
    "  xlgc --help | --version   this text, the program's version\n"
    "Exit status: 0 success, 1 a bad source or language file (or one that cannot be read or\n"
    "written), 2 a wrong command line.\n";

// Prints the problem with a pointer to --help and answers status 2, so a caller can return it
// directly.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "xlgc: %s (see xlgc --help)\n", problem.c_str());
  return kExitUsage;
}

// Prints the problem and answers status 1, for any bad source, language file or I/O.
int Failure(const std::string& what) {
  std::fprintf(stderr, "xlgc: %s\n", what.c_str());
  return kExitFailure;
}

// A problem in the source, at a line (1-based).
class ESourceError : public std::runtime_error {
 public:
  // Thrown by the parsing helpers with a 1-based line. Compile turns it into "SOURCE:LINE:
  // message".
  ESourceError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
  int Line() const { return line_; }

 private:
  int line_;
};

// ---------------------------------------------------------------------------------------------
// Text helpers.

// The position of the first byte that does not start a valid UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are invalid), or npos.
size_t InvalidUtf8At(std::string_view s) {
  // Example: C0 80 gives code point 0, below the minimum 0x80, so it is an overlong form and its
  // offset is returned. ED A0 80 gives U+D800, a surrogate. F4 90 80 80 gives 0x110000, above
  // U+10FFFF.
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07, min = 0x10000;
    } else {
      // Lone continuation bytes (80..BF) and F8..FF cannot start a sequence.
      return i;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is invalid at its lead byte.
      if (i + k >= s.size()) return i;
      auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      // Each continuation byte adds its low six bits.
      cp = cp << 6 | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    // Moves past the lead byte and its n continuation bytes.
    i += n + 1;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed. A line's trailing CR is removed by ParseSource beforehand.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts either case and answers -1 for anything else. ParseWordId relies on this to reject
// non-hex keys.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a source line with its escapes resolved: \n a line break (CR LF), \t a tab,
// \s a space, \\ a backslash, \xHH a control character (00..1F or 7F).
std::string Unescape(std::string_view value, int line) {
  // Example: a\x09b\n becomes 'a', TAB, 'b', CR, LF. Edge blanks are trimmed before this runs, so
  // \s is the only way to keep a leading or trailing space.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A single backslash at the very end has nothing to escape.
    if (i + 1 >= value.size()) throw ESourceError(line, "a backslash ends the line (write \\\\)");
    char e = value[++i];
    switch (e) {
      case 'n':
        out += "\r\n";
        break;
      case 't':
        out += '\t';
        break;
      case 's':
        out += ' ';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        // Each digit is read only if it is there, so "\x4" at the end fails cleanly.
        int hi = i + 1 < value.size() ? HexDigit(value[i + 1]) : -1;
        int lo = i + 2 < value.size() ? HexDigit(value[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw ESourceError(line, "\\x needs two hexadecimal digits");
        int v = hi * 16 + lo;
        // Printable characters are refused: \x41 is rejected, while \x1F and \x7F are accepted.
        if (v >= 0x20 && v != 0x7F)
          throw ESourceError(line,
                             "\\x is for control characters (00..1F, 7F); write the "
                             "character itself");
        out += static_cast<char>(v);
        // Skips the two digits; the loop's ++i then moves past the second one.
        i += 2;
        break;
      }
      default:
        throw ESourceError(
            line, std::string("unknown escape \\") + e + " (known: \\n \\t \\s \\\\ \\xHH)");
    }
  }
  return out;
}

// The inverse of Unescape for printing: CR LF as \n, and \s for a space at either end.
std::string Escape(std::string_view text) {
  // Keeps round trips through ParseSource exact. A lone CR or LF becomes \x0D or \x0A, because \n
  // stands for CR LF. Spaces get \s only at the first or last position, the places trimming would
  // lose, so " a b " prints as \sa b\s. Bytes from 0x80 up pass unchanged.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool atEdge = i == 0 || i + 1 == text.size();
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == ' ' && atEdge) {
      out += "\\s";
    } else if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      // Uppercase digits; HexDigit reads either case back.
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Eight uppercase digits with zero padding, such as 1 giving "00000001", the form ParseWordId
// expects. The ninth byte holds the terminator.
std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// ---------------------------------------------------------------------------------------------
// The source.

struct TWord {
  // The line is kept so that later checks in Compile can name it.
  uint32_t Id = 0;
  std::string Text;
  int Line = 0;
};

struct TSource {
  // Keyed by FieldName's spelling, so "lgid" and "LgID" fill the same entry.
  std::map<std::string, std::string> Fields;  // by canonical field name
  std::vector<TWord> Words;
};

// All four must appear before the first word, or in the file at all when it has no words.
const char* const kRequired[] = {"Name", "LgID", "AppID", "AppVer"};
const char* const kOptional[] = {"Author", "Revision", "Contact", "Comments"};

// The canonical spelling of a header field name (compared without regard to case), or "".
std::string FieldName(std::string_view key) {
  // Answers the canonical spelling, so Fields and fieldLines are always looked up by one name.
  for (const char* f : kRequired)
    if (SameText(key, f)) return f;
  for (const char* f : kOptional)
    if (SameText(key, f)) return f;
  return {};
}

// Any value outside 0..4294967295, or text ParseInt64 rejects, throws with the field and line.
uint32_t ParseNumber(const std::string& field, const std::string& text, int line) {
  std::optional<int64_t> n = ParseInt64(text);
  if (!n || *n < 0 || *n > 0xFFFFFFFFll)
    throw ESourceError(
        line, field + " must be a decimal number from 0 to 4294967295, not \"" + text + "\"");
  return static_cast<uint32_t>(*n);
}

std::optional<uint32_t> ParseWordId(std::string_view key) {
  // Example: "8000000a" gives 0x8000000A. "1" (too short) and "0000000G" (not hex) give nullopt.
  if (key.size() != 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : key) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

void ParseSource(std::string_view bytes, TSource& src) {
  // A UTF-8 byte order mark is dropped. UTF-16 marks are refused, since the bytes would otherwise
  // fail as invalid UTF-8 with a less helpful message.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
    throw ESourceError(1, "the source is UTF-16; save it as UTF-8");
  // First lines of fields and word ids, used for "first on line N" in duplicate messages.
  std::map<std::string, int> fieldLines;
  std::map<uint32_t, int> wordLines;
  int line = 0;
  // 0 means no word seen yet, because real lines start at 1.
  int firstWordLine = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    ++line;
    size_t end = bytes.find('\n', pos);
    // The last line may lack a final '\n' and runs to the end.
    std::string_view text = bytes.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? bytes.size() : end + 1;
    // Accepts CR LF endings by dropping the CR.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // The column is the 1-based byte position in the untrimmed line.
    if (size_t bad = InvalidUtf8At(text); bad != std::string_view::npos)
      throw ESourceError(line, "invalid UTF-8 at column " + std::to_string(bad + 1));
    std::string_view trimmed = TrimBlanks(text);
    // '#' starts a comment only as the first non-blank character, so a '#' inside a value is kept.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // The split is at the first '=', so values may contain '=' but keys cannot.
    size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos)
      throw ESourceError(line, "expected \"FIELD = VALUE\" or \"XXXXXXXX = TEXT\"");
    std::string_view key = TrimBlanks(trimmed.substr(0, eq));
    std::string value = Unescape(TrimBlanks(trimmed.substr(eq + 1)), line);
    // Header names are checked first. None of them is eight hex digits, so they never collide with
    // word ids.
    std::string field = FieldName(key);
    if (!field.empty()) {
      // Header fields must all come before the first word.
      if (firstWordLine)
        throw ESourceError(line, "header field " + field + " after the words (they begin on line " +
                                     std::to_string(firstWordLine) + ")");
      if (auto it = fieldLines.find(field); it != fieldLines.end())
        throw ESourceError(line, "header field " + field + " given twice (first on line " +
                                     std::to_string(it->second) + ")");
      // The numeric fields are validated here so that an error names their own line; Compile
      // parses them again later.
      if (field == "LgID" || field == "AppID" || field == "AppVer") ParseNumber(field, value, line);
      fieldLines[field] = line;
      src.Fields[field] = value;
      continue;
    }
    std::optional<uint32_t> id = ParseWordId(key);
    if (!id)
      throw ESourceError(line, "bad word id \"" + std::string(key) +
                                   "\": eight hexadecimal digits expected (or a header field: "
                                   "Name, LgID, AppID, AppVer, Author, Revision, Contact, "
                                   "Comments)");
    // A word id of 00000000 is refused even though it is well formed.
    if (*id == 0) throw ESourceError(line, "word id 00000000 is not allowed");
    if (auto it = wordLines.find(*id); it != wordLines.end())
      throw ESourceError(line, "duplicate word id " + Hex8(*id) + " (first on line " +
                                   std::to_string(it->second) + ")");
    // Only ids with bit 31 set may contain kStoredLineBreak literally.
    if (!(*id & 0x80000000u) && value.find(kStoredLineBreak) != std::string::npos)
      throw ESourceError(line, "word " + Hex8(*id) + " has bit 31 clear, so a literal \"" +
                                   std::string(kStoredLineBreak) +
                                   "\" in it would read back as a line break");
    // The required fields are checked when the first word appears, so the error names that word's
    // line.
    if (!firstWordLine) {
      firstWordLine = line;
      for (const char* f : kRequired)
        if (!src.Fields.count(f))
          throw ESourceError(line,
                             std::string("header field ") + f + " missing before the first word");
    }
    wordLines[*id] = line;
    src.Words.push_back({*id, std::move(value), line});
  }
  for (const char* f : kRequired)
    if (!src.Fields.count(f))
      throw ESourceError(line == 0 ? 1 : line, std::string("header field ") + f + " missing");
  // The fieldLines entry for Name exists here, because the required check above passed.
  if (src.Fields["Name"].empty()) throw ESourceError(fieldLines["Name"], "Name is empty");
}

// ---------------------------------------------------------------------------------------------
// Commands.

bool ReadWholeFile(const std::string& file, std::string& bytes, std::string& problem) {
  // When loading fails, the file is opened again only to obtain an error text for the message.
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  if (!mem->LoadFromFile(file)) {
    TXOwn<TFileStream> probe = New<TFileStream>();
    probe->Open(file, TFileMode::fmOpenRead);
    problem = "cannot read " + file + (probe->LastErrorText().empty() ? "" : ": ") +
              probe->LastErrorText();
    return false;
  }
  bytes = mem->ToString();
  return true;
}

// Reads, parses, fills the project, builds the word table and serialises it in memory. Only then
// is OUTPUT created, so a bad source never touches the output file.
int Compile(const std::string& sourceFile, const std::string& outputFile) {
  std::string bytes, problem;
  if (!ReadWholeFile(sourceFile, bytes, problem)) return Failure(problem);
  TSource src;
  TXOwn<TXLgProject> project = New<TXLgProject>();
  try {
    ParseSource(bytes, src);
    project->Name = src.Fields["Name"];
    project->LgID = ParseNumber("LgID", src.Fields["LgID"], 1);
    project->AppID = ParseNumber("AppID", src.Fields["AppID"], 1);
    project->AppVer = ParseNumber("AppVer", src.Fields["AppVer"], 1);
  } catch (const ESourceError& e) {
    return Failure(sourceFile + ":" + std::to_string(e.Line()) + ": " + e.what());
  }
  // Absent optional fields are read as empty strings, because map operator[] inserts one.
  project->Author = src.Fields["Author"];
  project->Revision = src.Fields["Revision"];
  project->Contact = src.Fields["Contact"];
  project->Comments = src.Fields["Comments"];

  TXOwn<TXLg> table = New<TXLg>();
  for (const TWord& w : src.Words) {
    // The language-id word must repeat LgID in decimal: LgID = 1050 requires "00000001 = 1050".
    if (w.Id == kWordLgID && w.Text != std::to_string(project->LgID))
      return Failure(sourceFile + ":" + std::to_string(w.Line) + ": word 00000001 must be the " +
                     "language id in decimal (" + std::to_string(project->LgID) + "), not \"" +
                     w.Text + "\"");
    // Words are added in source order.
    table->AddWord(w.Id, w.Text);
  }
  if (!table->SaveWords(project->Words.get())) return Failure("cannot build the words text");

  TXOwn<TMemoryStream> out = New<TMemoryStream>();
  if (!SaveObject(out.get(), TXLgFiler::StaticClass(), project.get(), false, nullptr, {},
                  kLgPartAll))
    return Failure("cannot build the language file: error " + std::to_string(GetErrorCode()) +
                   (GetErrorText().empty() ? "" : ": " + GetErrorText()));
  TXOwn<TFileStream> target = New<TFileStream>();
  // The output is opened for exclusive access. Creating it fails when it cannot be opened, and the
  // error text is reported.
  if (!target->Open(outputFile, TFileMode::fmCreate, platform::FileShare::Exclusive))
    return Failure(outputFile + ": cannot be created: " + target->LastErrorText());
  // Close is checked as well, so a write error that only appears on close is reported.
  if (!out->SaveToStream(target.get()) || !target->Close())
    return Failure(outputFile + ": cannot be written: " + target->LastErrorText());
  return kExitOk;
}

// Reads the container header first to learn the language file's application and version, then sets
// them on the project before the filer loads it.
int Decode(const std::string& file) {
  std::string bytes, problem;
  if (!ReadWholeFile(file, bytes, problem)) return Failure(problem);
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  mem->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));

  // The identity tells the application the file belongs to; the filer then checks it in full.
  uint32_t appID = 0, appVer = 0;
  {
    TXOwn<TXQStream> c = New<TXQStream>();
    if (!c->Open(xofRead, mem.get()))
      return Failure(file + ": not a readable container (error " + std::to_string(GetErrorCode()) +
                     ")");
    // Both the kind and the title must match, or the file is not treated as a language file.
    if (c->Kind != kLgFileKind || c->Title != kLgFileTitle)
      return Failure(file + ": not a language file (kind " + std::to_string(c->Kind) +
                     ", title \"" + c->Title + "\")");
    appID = c->Project;
    appVer = c->ProjectVersion;
  }
  TXOwn<TXLgProject> project = New<TXLgProject>();
  project->AppID = appID;
  project->AppVer = appVer;
  if (!LoadObject(mem.get(), TXLgFiler::StaticClass(), project.get(), false, nullptr, {},
                  kLgPartAll))
    return Failure(file + ": cannot read the language (error " + std::to_string(GetErrorCode()) +
                   (GetErrorText().empty() ? "" : ": " + GetErrorText()) + ")");
  TXOwn<TXLg> table = New<TXLg>();
  table->LoadWords(project->Words.get(), true);

  std::string out;
  // Required fields are always printed; optional ones only when non-empty, which Compile reads
  // back the same way as absent.
  auto field = [&](const char* name, const std::string& value, bool always) {
    if (always || !value.empty()) out += std::string(name) + " = " + Escape(value) + "\n";
  };
  field("Name", project->Name, true);
  field("LgID", std::to_string(project->LgID), true);
  field("AppID", std::to_string(project->AppID), true);
  field("AppVer", std::to_string(project->AppVer), true);
  field("Author", project->Author, false);
  field("Revision", project->Revision, false);
  field("Contact", project->Contact, false);
  field("Comments", project->Comments, false);
  // A blank line separates the header from the words; ParseSource skips it.
  out += "\n";
  for (const auto& pair : table->Words) {
    std::string raw;
    // The stored form is checked first, so damage is reported as damage and not as bad UTF-8.
    if (!DecodeStoredBytes(pair.Value, raw))
      return Failure(file + ": the stored text of word " + Hex8(pair.Key) + " is damaged");
    std::string text = DecodeWord(pair.Key, pair.Value);
    // Text that is not valid UTF-8 would be rejected by ParseSource, so it fails here instead.
    if (InvalidUtf8At(text) != std::string::npos)
      return Failure(file + ": word " + Hex8(pair.Key) + " is not valid UTF-8");
    out += Hex8(pair.Key) + " = " + Escape(text) + "\n";
  }
  // Output is written in one go only after every word has passed, so a failure prints nothing.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out, so args[0] is the first real argument.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("nothing to do");
  // --help and -h are honoured only as the first argument.
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args[0] == "--version") {
    std::printf("%s\n", platform::ProgramVersionLine("xlgc").c_str());
    return kExitOk;
  }
  if (args[0] == "--alphabet") {
    if (args.size() != 1) return Usage("--alphabet takes no argument");
    // The length is passed with the data, because a string_view need not end in a terminator.
    std::printf("%.*s\n", static_cast<int>(kWordAlphabet.size()), kWordAlphabet.data());
    return kExitOk;
  }
  if (args[0] == "--decode") {
    if (args.size() != 2) return Usage("--decode takes one language file");
    return Decode(args[1]);
  }
  // Any other argument starting with '-' is an unknown switch. A lone "-" is taken as a file name.
  if (args[0].size() > 1 && args[0][0] == '-')
    return Usage(UnknownSwitchText(args[0], {"--decode", "--alphabet", "--help", "--version"}));
  // Compiling needs exactly a source and an output file.
  if (args.size() != 2) return Usage("compiling takes a source and an output file");
  return Compile(args[0], args[1]);
}
