/*
 * Reads and writes the product file's [Product] and [Pictures] KEY=VALUE form, and decides once
 * which product the running setup installs. ReadProductFile walks the lines, hands each to
 * TakeProductKey or TakePicture, which check it and store it into a scratch TXProduct; the
 * caller's product is replaced only when every line and the required keys pass. WriteProductFile
 * writes the same form back, with the pictures in table order. Current keeps DecideProduct's
 * result in a function-local static, so CurrentProduct and CurrentProductFile answer from the same
 * choice: a stamped file, else the environment variable's file, else BuiltInProduct.
 */
#include "app/product.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "app/options.h"
#include "app/productsettings.h"
#include "platform/folders.h"
#include "platform/onefile.h"

// The order here is the order WriteProductFile writes [Pictures] in, and the order TakePicture
// lists the keys in its fault.
const TXProductPicture kProductPictures[6] = {
    {"Background", 624, 410, "background.png"}, {"Background@2x", 1248, 820, "background@2x.png"},
    {"Logo", 48, 48, "logo.png"},               {"Logo@2x", 96, 96, "logo@2x.png"},
    {"Icon", 32, 32, "icon.png"},               {"Icon@2x", 64, 64, "icon@2x.png"},
};

namespace {

// Only listed in the fault for an unknown [Product] key; TakeProductKey checks the names itself.
constexpr const char* kProductKeys[] = {"Id",     "Title",    "Vendor", "Server",
                                        "Link",   "TrustKey", "Version"};
// The tags accepted inside Title[...]; any other tag is a fault, even for a well-formed key.
constexpr const char* kTitleLanguages[] = {"de", "hr", "en"};

// Carriage returns are trimmed too, so a file with CRLF line ends reads like one with LF; a blank
// line gives "".
std::string Trim(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = Text.find_last_not_of(" \t\r");
  return Text.substr(first, last - first + 1);
}

template <typename List>
std::string Listed(const List& Names) {
  std::string out;
  // Joins with ", ": {"Id", "Title"} gives "Id, Title".
  for (const auto& name : Names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// Each dot-separated part must be 1 to 9 digits, with 1 to 4 parts. "1.2": parts "1" and "2", then
// at = 4 > size, so 2 parts pass. "1." fails because the empty part after the dot has dot == at;
// "" fails the same way.
bool IsVersion(const std::string& Text) {
  int parts = 0;
  size_t at = 0;
  while (at <= Text.size()) {
    const size_t dot = std::min(Text.find('.', at), Text.size());
    if (dot == at || dot - at > 9) return false;
    for (size_t i = at; i < dot; ++i)
      if (Text[i] < '0' || Text[i] > '9') return false;
    ++parts;
    at = dot + 1;
  }
  return parts >= 1 && parts <= 4;
}

bool IsHttpAddress(const std::string& Text) {
  return (Text.rfind("https://", 0) == 0 && Text.size() > 8) ||
         (Text.rfind("http://", 0) == 0 && Text.size() > 7);
}

}  // namespace

std::string TXProduct::TitleFor(int32_t LanguageID) const {
  // An unknown id maps to the tag "", so both lookups find the plain Title. 1050 without Title[hr]
  // falls back to Title; with no Title at all the answer is "".
  const char* tag = LanguageID == 7 ? "de" : LanguageID == 1050 ? "hr" : LanguageID == 9 ? "en" : "";
  const auto it = Titles.find(tag);
  if (it != Titles.end()) return it->second;
  const auto all = Titles.find("");
  return all == Titles.end() ? std::string() : all->second;
}

std::string TXProduct::PathOf(const std::string& Name) const {
  // Empty names, absolute names and the built-in product (Folder "") pass through; "bg.png" in
  // Folder "/opt/p" gives "/opt/p/bg.png".
  if (Name.empty() || Name.front() == '/' || Folder.empty()) return Name;
  return Folder + "/" + Name;
}

std::string TXProduct::PicturePath(const std::string& Key) const {
  const auto it = Pictures.find(Key);
  return it == Pictures.end() ? std::string() : PathOf(it->second);
}

namespace {

// A [Pictures] line into Product; the fault, "" when there is none.
std::string TakePicture(const std::string& Key, const std::string& Value, TXProduct& Product) {
  // The keys are gathered while searching, so a miss can list all six. The value is stored as
  // written; PicturePath resolves it later.
  std::vector<std::string> keys;
  for (const TXProductPicture& picture : kProductPictures) {
    if (Key == picture.Key) {
      Product.Pictures[Key] = Value;
      return {};
    }
    keys.push_back(picture.Key);
  }
  return "[Pictures] has no key " + Key + "; its keys are " + Listed(keys);
}

// A [Product] line into Product (Title[LANGUAGE] for the forms per language); the fault, ""
// when there is none.
std::string TakeProductKey(const std::string& Key, const std::string& Value, TXProduct& Product) {
  // "Title[de]": open = 5, so name is "Title" and language is the 2 characters after the bracket,
  // "de". Without a bracket, language stays "" and stores the plain Title.
  std::string name = Key, language;
  if (const size_t open = Key.find('['); open != std::string::npos) {
    if (Key.back() != ']') return "the key " + Key + " ends with \"]\"";
    name = Key.substr(0, open);
    language = Key.substr(open + 1, Key.size() - open - 2);
    if (name != "Title")
      return "only Title has forms per language (Title[de], Title[hr]), not " + Key;
    bool known = false;
    for (const char* tag : kTitleLanguages) known = known || language == tag;
    if (!known)
      return "the setup speaks English, German and Croatian: Title[en], Title[de] or "
             "Title[hr], not " + Key;
  }
  if (name == "Id") {
    if (!platform::ValidProductId(Value))
      return "Id \"" + Value + "\" must be 1 to 40 of a-z, 0-9, \".\", \"_\", \"-\", "
             "starting with a letter or a digit (it names the setup's cache folder)";
    Product.Id = Value;
  } else if (name == "Title") {
    Product.Titles[language] = Value;
  } else if (name == "Vendor") {
    Product.Vendor = Value;
  } else if (name == "Server") {
    // The same check as --server. The address is stored as written, not as the resolved URL.
    if (ServerUrlFor(Value).empty())
      return "Server needs an address such as https://HOST or https://HOST:PORT, not \"" + Value +
             "\"";
    Product.Server = Value;
  } else if (name == "Link") {
    if (!IsHttpAddress(Value)) return "Link needs a web address (https://...), not \"" + Value + "\"";
    Product.Link = Value;
  } else if (name == "TrustKey") {
    // TrustKey may repeat, because ReadProductFile exempts it from the duplicate check; the files
    // keep their order.
    Product.TrustKeys.push_back(Value);
  } else if (name == "Version") {
    if (!IsVersion(Value))
      return "Version needs one to four numbers such as 1.2 or 1.2.0.7, not \"" + Value + "\"";
    Product.Version = Value;
  } else {
    return "[Product] has no key " + Key + "; its keys are " + Listed(kProductKeys);
  }
  return {};
}

}  // namespace

bool ReadProductFile(const std::string& Path, TXProduct* Product, std::string* Error) {
  // Binary mode keeps the carriage returns; Trim removes them.
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    *Error = "cannot read the product file " + Path + ": " + std::strerror(errno);
    return false;
  }
  TXProduct product;
  const size_t slash = Path.rfind('/');
  // "product.ini" gives ".", "/product.ini" gives "/", and "/opt/p/product.ini" gives "/opt/p".
  product.Folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
  std::string section;
  // Entries look like "Product/Id". The set serves both the duplicate check and the required-key
  // check.
  std::set<std::string> seen;
  std::string line;
  int number = 0;
  // Faults carry "PATH:LINE: "; number is reset to 0 after the loop, so faults found at the end
  // carry only the path.
  const auto fail = [&](const std::string& Why) {
    *Error = Path + (number > 0 ? ":" + std::to_string(number) : std::string()) + ": " + Why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // A UTF-8 byte order mark is dropped from the first line only, before trimming.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      if (text.back() != ']') return fail("a section's name ends with \"]\": " + text);
      section = text.substr(1, text.size() - 2);
      // "[]" gives an empty name and fails here, as does a wrong case such as "[product]".
      if (section != "Product" && section != "Pictures")
        return fail("there is no section [" + section + "]; the sections are [Product] and "
                    "[Pictures]");
      continue;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
      return fail("\"" + text + "\" is no KEY=VALUE line (a comment starts with #)");
    // A KEY=VALUE line before any section header is a fault.
    if (section.empty()) return fail("the file starts with the section [Product]");
    const std::string key = Trim(text.substr(0, eq));
    const std::string value = Trim(text.substr(eq + 1));
    // Keys are compared after trimming and are case-sensitive. The duplicate check comes before
    // the empty-value check.
    if (key != "TrustKey" && !seen.insert(section + "/" + key).second)
      return fail(key + " is given twice in [" + section + "]");
    if (value.empty()) return fail(key + " has no value");
    const std::string fault = section == "Pictures" ? TakePicture(key, value, product)
                                                     : TakeProductKey(key, value, product);
    if (!fault.empty()) return fail(fault);
  }
  number = 0;
  // bad() separates a read error from the normal end of the file, which also stops getline.
  if (in.bad()) return fail("cannot be read to its end");
  // The seen key is the full key, so only a plain Title counts: a file with only Title[de] fails
  // here.
  for (const char* required : {"Id", "Title", "Server"})
    if (!seen.count(std::string("Product/") + required))
      return fail(std::string("[Product] needs ") + required +
                  (std::string(required) == "Title" ? " (Title[de], Title[hr] are optional)" : ""));
  *Product = std::move(product);
  return true;
}

bool WriteProductFile(const std::string& Path, const TXProduct& Product, std::string* Error) {
  // The whole text is built in memory first. Id and Server are always written, even when empty;
  // the other optional keys are skipped when empty.
  std::ostringstream out;
  out << "# The product this setup installs (written by xpack setup).\n[Product]\n";
  out << "Id=" << Product.Id << "\n";
  // The map is sorted, so the plain Title ("") comes before Title[de] and Title[hr].
  for (const auto& [language, title] : Product.Titles)
    out << (language.empty() ? "Title" : "Title[" + language + "]") << "=" << title << "\n";
  if (!Product.Vendor.empty()) out << "Vendor=" << Product.Vendor << "\n";
  out << "Server=" << Product.Server << "\n";
  if (!Product.Link.empty()) out << "Link=" << Product.Link << "\n";
  for (const std::string& key : Product.TrustKeys) out << "TrustKey=" << key << "\n";
  if (!Product.Version.empty()) out << "Version=" << Product.Version << "\n";
  if (!Product.Pictures.empty()) {
    out << "[Pictures]\n";
    for (const TXProductPicture& picture : kProductPictures) {
      const auto it = Product.Pictures.find(picture.Key);
      if (it != Product.Pictures.end()) out << picture.Key << "=" << it->second << "\n";
    }
  }
  // Folder is not written; picture and key names go out as stored, usually relative to the file's
  // folder.
  std::ofstream file(Path, std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  // Checked after close(), so a failure to open, write or flush all end up here.
  if (!file) {
    *Error = "cannot write " + Path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

const TXProduct& BuiltInProduct() {
  // Built once, on the first call. Folder stays "", so PathOf leaves names as they are, and there
  // are no TrustKeys.
  static const TXProduct product = [] {
    TXProduct p;
    p.Id = kSetupAppId;
    p.Titles = {{"", "Tervik Calendar"}, {"de", "Tervik Kalender"}};
    p.Vendor = "Tervik";
    p.Server = kSetupServer;
    return p;
  }();
  return product;
}

namespace {

struct TCurrent {
  TXProduct Product;
  std::string File;
  std::string Error;
};

// The stamped file is looked for only when there is a one-file folder. The variable counts only
// when it is non-empty. On a read failure Product stays default and Error gets the reason.
TCurrent DecideProduct() {
  TCurrent current;
  const std::string folder = platform::OneFileFolder();
  const std::string stamped = folder.empty() ? std::string() : folder + "/product/product.ini";
  if (!stamped.empty() && platform::PathExists(stamped)) {
    current.File = stamped;
  } else if (const char* named = std::getenv(kProductFileVariable); named && *named) {
    current.File = named;
  } else {
    current.Product = BuiltInProduct();
    return current;
  }
  if (!ReadProductFile(current.File, &current.Product, &current.Error))
    current.Error = "the setup's product cannot be read: " + current.Error;
  return current;
}

const TCurrent& Current() {
  // Decided on the first call only: later changes to the file or the variable are not seen.
  static const TCurrent current = DecideProduct();
  return current;
}

}  // namespace

const TXProduct* CurrentProduct(std::string* Error) {
  const TCurrent& current = Current();
  if (!current.Error.empty()) {
    // The reason is written only when the caller passes a pointer; the answer is null either way.
    if (Error) *Error = current.Error;
    return nullptr;
  }
  return &current.Product;
}

std::string CurrentProductFile() {
  // "" for the built-in product; after a failed read it is still the file's path.
  return Current().File;
}
