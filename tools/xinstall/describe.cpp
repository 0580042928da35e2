// xinstall describe: the setup description as the server answers it to the setup program.
#include <cstdio>
#include <optional>

#include "app/options.h"
#include "commands.h"
#include "framework/persistent.h"
#include "framework/services.h"
#include "framework/strutil.h"
#include "net/http.h"
#include "net/params.h"
#include "net/reply.h"

namespace xinstall {

// The help text for the describe subcommand, which main pairs with Describe in its table. It is
// printed by UsageError whenever the describe command line is wrong.
const char kDescribeUsage[] =
    "  xinstall describe https://HOST[:PORT] [--ca FILE] [--lang ID]\n"
    "      posts app=tervik and ver=5.3 to the setup server (the address as Install --server\n"
    "      takes it; a full https URL of the setup script is taken as it is) as the setup\n"
    "      program does and prints the setup description, one \"tag: value\" line per tag\n"
    "      (line breaks in values as \\n)\n"
    "      --ca FILE  a CA certificate (PEM) to trust besides the system's; without it the\n"
    "                 variable TERVIK_CA_FILE names one\n"
    "      --lang ID  the language id for localized values (default 9)\n";

namespace {

// The setup program's own identity in the request.
constexpr const char* kAppId = "tervik";
// Sent as the "ver" parameter, next to kAppId as "app", in the body that Describe posts.
constexpr const char* kSetupVersion = "5.3";
// Used when --lang is not given. It affects only the tags looked up with TLookup::Localized.
constexpr uint32_t kDefaultLanguage = 9;

// Plain tags are read from the whole description, Localized ones through LocalizedValue in the
// chosen language, and InActs ones from the text of the "acts" tag.
enum class TLookup { Plain, Localized, InActs };
struct TTag {
  const char* name;
  TLookup lookup;
};
// In the order of the description's table.
constexpr TTag kTags[] = {
    {"setup_link", TLookup::Plain},   {"msg", TLookup::Localized},    {"title", TLookup::Localized},
    {"subtitle", TLookup::Localized}, {"link", TLookup::Localized},   {"version", TLookup::Plain},
    {"base_search", TLookup::Plain},  {"base_files", TLookup::Plain}, {"files", TLookup::Plain},
    {"release", TLookup::Plain},      {"acts", TLookup::Plain},         {"aid", TLookup::InActs},       {"adata", TLookup::InActs},
};

// Each line break (CR LF, LF or CR) as the two characters \n.
std::string OneLine(const std::string& value) {
  // Example: "a\r\nb\rc\n" becomes "a\nb\nc\n" with each \n written as two characters, so every
  // value fits on its output line.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      out += "\\n";
      // A CR directly followed by LF counts as one break, so the LF is skipped. "\n\r" is two
      // breaks.
      if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

// Options may come before or after the address, as "--ca FILE" or "--ca=FILE". A repeated option
// keeps its last value.
int Describe(const TArgs& args) {
  std::optional<std::string> url, ca;
  uint32_t language = kDefaultLanguage;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i], value;
    if (a == "--ca" || a == "--lang") {
      if (i + 1 >= args.size()) return UsageError("describe", a + " needs a value");
      value = args[++i];
    } else if (a.rfind("--ca=", 0) == 0 || a.rfind("--lang=", 0) == 0) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
    } else if (a.rfind("--", 0) == 0) {
      // Any other "--" argument, including a misspelt --ca or --lang, is refused with the nearest
      // known switch.
      return UnknownOption("describe", a, {"--ca", "--lang"});
    } else if (url) {
      // Only one positional argument is taken, so a second address is a usage error.
      return UsageError("describe", "one server only (\"" + a + "\" is another)");
    } else {
      url = a;
      continue;
    }
    if (a == "--ca") {
      if (value.empty()) return UsageError("describe", "--ca needs a file");
      ca = value;
    } else {
      // The range 0..0xFFFFFFFF is exactly what uint32_t holds: 1050 is taken, while -1 and
      // 4294967296 are refused.
      std::optional<int64_t> id = ParseInt64(value);
      if (!id || *id < 0 || *id > 0xFFFFFFFF)
        return UsageError("describe",
                          "--lang needs a language id such as 9 or 1050, not \"" + value + "\"");
      language = static_cast<uint32_t>(*id);
    }
  }
  if (!url) return UsageError("describe", "the server's address is missing");
  // The server's address as the setup program takes it, or the setup script's URL itself.
  if (std::string script = ServerUrlFor(*url); !script.empty()) {
    url = script;
  } else if (!SameText(url->substr(0, 8), "https://") || url->size() <= 8) {
    return UsageError("describe", "the server's address is https://HOST or https://HOST:PORT, "
                                  "not \"" + *url + "\"");
  }
  // The CA file is set before the Post so that it applies to this request.
  if (ca) TQvHTTP::SetCAFile(*ca);

  // The service is registered by main's Startup. Without it no request body can be built, and the
  // command fails with status 1.
  TXRef<IXHTTPParamsService> params = FindServiceOf<IXHTTPParamsService>();
  if (!params) {
    std::fprintf(stderr, "xinstall: describe: the request parameter service is not registered\n");
    return kExitFailure;
  }
  auto lines = New<TStringList>();
  params->ClearPostWriter(lines.get())->Add("app", kAppId)->Add("ver", kSetupVersion);
  // Wait blocks until the post has an answer or a fault.
  const TXTaskResult<std::string> description = TQvHTTP::Post(*url, lines.get()).Wait();
  if (!description) {
    // The transport's own fault text is added after ": " only when it has one.
    std::string reason = TQvHTTP::LastFaultText();
    std::fprintf(stderr, "xinstall: describe: %s%s%s\n", description.error().Text.c_str(),
                 reason.empty() ? "" : ": ", reason.c_str());
    return kExitFailure;
  }

  // The acts text is extracted once, and aid and adata are read from inside it.
  const std::string acts = ExtractTag(*description, "acts");
  // Every tag is printed in the order of kTags, even an empty one (as "tag: "), so the output
  // always has the same 13 lines.
  for (const TTag& tag : kTags) {
    std::string value;
    switch (tag.lookup) {
      case TLookup::Plain:
        value = ExtractTag(*description, tag.name);
        break;
      case TLookup::Localized:
        value = LocalizedValue(*description, tag.name, language);
        break;
      case TLookup::InActs:
        value = ExtractTag(acts, tag.name);
        break;
    }
    std::printf("%s: %s\n", tag.name, OneLine(value).c_str());
  }
  // A write error on standard output shows up only when flushing, and it turns success into status
  // 1.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace xinstall
