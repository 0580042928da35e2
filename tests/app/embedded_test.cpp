// The three embedded language files: they load and switch through the wizard, hold every word
// the program uses with the right format values, decode with the language compiler, are the
// compiled sources of resources/lang, and are readable by a reader written from the layout alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "locale/appwizard.h"
#include "app/languages.h"
#include "locale/lgfixtures.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Every word id the program uses, with the number of %s values its text takes.
struct TWordUse {
  uint32_t Id;
  int Values;
};
const TWordUse kWords[] = {
    {0x810003AB, 0},
    {0x810011F7, 0},
    {0x8100121E, 0},
    {0x810012DE, 0},
    {0x81002000, 0},
    {0x8100257F, 0},
    {0x81002A49, 0},
    {0x810036AA, 0},
    {0x81004792, 0},
    {0x810048F4, 0},
    {0x81004B54, 0},
    {0x81004F0D, 0},
    {0x81005034, 0},
    {0x8100503A, 0},
    {0x8100524A, 0},
    {0x81005E3F, 0},
    {0x810060B5, 0},
    {0x8100699E, 0},
    {0x81007B2A, 0},
    {0x81008C1F, 0},
    {0x81009C03, 0},
    {0x8100A12A, 0},
    {0x8100A2A9, 0},
    {0x8100AF97, 0},
    {0x8100B3C2, 0},
    {0x8100B6D6, 0},
    {0x8100B981, 0},
    {0x8100BABA, 0},
    {0x8100BC9B, 0},
    {0x8100BEF5, 0},
    {0x8100C174, 0},
    {0x8100C192, 0},
    {0x8100CAD2, 0},
    {0x8100EDA9, 0},
    {0x8100F5CA, 0},
    {0x8100F64E, 0},
    {0x8200043D, 0},
    {0x8200606E, 0},
    {0x820079CF, 1},
    {0x82008176, 1},
    {0x8200831B, 1},
    {0x820096FF, 0},
    {0x820099CF, 0},
    {0x8200A8E0, 0},
    {0x8200AC64, 0},
    {0x8200E98E, 0},
    {0x8200ED51, 0},
    {0x8300C078, 0},
    {0x86002EE5, 1},
    {0x86003175, 1},
    {0x86003E97, 2},
    {0x86005AAC, 0},
    {0x86006DC8, 0},
    {0x86007C39, 3},
    {0x86008B5A, 0},
    {0x8600BD8B, 0},
    {0x8600D11F, 2},
    {0x8600DE2A, 1},
    {0x8600E1E1, 0},
    {0x8600E411, 3},
    // Our own ids: Rename, Overwrite, the default check-box caption.
    {0x81007E01, 0},
    {0x81007E02, 0},
    {0x82007E03, 0},
    // Our own ids: why a run or a self-update did not go through.
    {0x86007E10, 0},
    {0x86007E11, 2},
    {0x86007E12, 2},
    {0x86007E13, 1},
    {0x86007E14, 0},
    {0x86007E15, 0},
    {0x81007E16, 0},
    // Our own ids: a cut download tried again (this retry, how many there are); a busy server
    // waited out (the seconds of the wait).
    {0x81007E70, 2},
    {0x81007E71, 1},
    {0x86007E30, 3},
    {0x86007E31, 0},
    {0x86007E32, 0},
    // Our own ids: why the server or a download failed, and the fix (the host, host:port, an
    // address with its status or with a key's id, an address).
    {0x86007E60, 1},
    {0x86007E61, 1},
    {0x86007E62, 1},
    {0x86007E63, 2},
    {0x86007E64, 0},
    {0x86007E65, 2},
    {0x86007E66, 1},
    {0x86007E67, 1},
    // Our own ids: the update of an installed product (updating, looking, up to date, failed,
    // cancelled, the bar's name, updated, the decimal mark).
    {0x82007E80, 4},
    {0x82007E81, 1},
    {0x82007E82, 2},
    {0x86007E83, 1},
    {0x86007E84, 2},
    {0x81007E85, 0},
    {0x82007E86, 2},
    {0x81007E87, 0},
    // Our own ids: the uninstaller's caption and confirmation.
    {0x8100A7C2, 0},
    {0x8600A7C1, 1},
    // Our own ids: the uninstaller's window (heading, removed, kept, not closed, unreadable,
    // journal, nothing left, kept and not saved).
    {0x86007E50, 1},
    {0x86007E51, 1},
    {0x86007E52, 2},
    {0x86007E53, 1},
    {0x86007E54, 2},
    {0x86007E55, 1},
    {0x86007E56, 0},
    {0x86007E57, 1},
    // Our own ids: the install folders refused (the folder; for a system folder also that).
    {0x86007E20, 0},
    {0x86007E21, 1},
    {0x86007E22, 1},
    {0x86007E23, 1},
    {0x86007E24, 2},
    {0x86007E25, 1},
    {0x86007E26, 1},
    {0x86007E27, 1},
    {0x86007E28, 2},
    // Our own ids: what the Welcome and Finish pages say happens; the controls' names.
    {0x82007E40, 1},
    {0x82007E41, 1},
    {0x82007E42, 2},
    {0x82007E43, 1},
    {0x82007E44, 0},
    {0x81007E45, 0},
    {0x81007E46, 0},
    {0x81007E47, 0},
    // Our own ids: what a screen reader hears for the Welcome page and the two progress bars.
    {0x81007E48, 0},
    {0x81007E49, 0},
    {0x81007E4A, 0},
};

struct TExpected {
  const char* Box;
  const char* Name;
  uint32_t LgID;
  const char* Iso;
  const char* Source;                // in resources/lang
  std::vector<const char*> Letters;  // letters of the language its texts must use
};
const TExpected kLanguages[] = {
    {"enLgStream", "English", 9, "en", "en.lang", {}},
    {"deLgStream", "Deutsch", 7, "de", "de.lang", {"ä", "ö", "ü", "ß", "Ü", "„", "“"}},
    {"hrLgStream", "Hrvatski", 1050, "hr", "hr.lang", {"č", "ć", "đ", "š", "ž", "Ž"}},
};

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

class EmbeddedLanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = New<TComponent>();
    wizard = New<TXAppWizard>();
    wizard->AppID = kSetupAppID;
    wizard->AppVer = kSetupAppVer;
    ASSERT_EQ(AddEmbeddedLanguages(*wizard, owner.get()), 3);
  }
  void TearDown() override {
    wizard.reset();
    FreeLanguageTable();
  }
  TXOwn<TComponent> owner;
  TXOwn<TXAppWizard> wizard;
};

TEST_F(EmbeddedLanguagesTest, EachLanguageLoadsWithEveryWordAndItsFormatValues) {
  ASSERT_EQ(EmbeddedLanguageFiles().size(), 3u);
  std::map<uint32_t, std::string> english;
  for (int i = 0; i < 3; ++i) {  // shown in the order of kLanguages
    const TExpected& lang = kLanguages[i];
    SCOPED_TRACE(lang.Name);
    ASSERT_EQ(wizard->ShownLanguages->Items(i)->Name, lang.Name);
    ASSERT_TRUE(wizard->SelectLanguage(i));
    TXLg* lg = Lg();
    EXPECT_EQ(lg->GetLgID(), static_cast<int32_t>(lang.LgID));
    EXPECT_EQ(lg->GetWord(kWordLgID), std::to_string(lang.LgID));
    EXPECT_EQ(lg->GetWord(kWordLgIso), lang.Iso);
    EXPECT_EQ(lg->GetWord(kWordLgIso), TXAPLocale::IsoLanguage(lang.LgID));
    std::string all;
    int sameAsEnglish = 0;
    for (const TWordUse& w : kWords) {
      SCOPED_TRACE(Hex8(w.Id));
      std::string text;
      ASSERT_TRUE(lg->FindWord(w.Id, text));
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(CountOf(text, "%s"), w.Values);
      EXPECT_EQ(CountOf(text, "%"), w.Values);  // no other format directives
      EXPECT_EQ(text.find("#13#10"), std::string::npos);
      EXPECT_EQ(CountOf(text, "\n"), CountOf(text, "\r\n"));  // line breaks are CR LF
      if (!text.empty()) {                                    // no stray blanks at either end
        EXPECT_NE(text.front(), ' ');
        EXPECT_NE(text.back(), ' ');
      }
      if (i == 0)
        english[w.Id] = text;
      else if (text == english[w.Id])
        ++sameAsEnglish;
      all += text;
    }
    for (const char* letter : lang.Letters)
      EXPECT_NE(all.find(letter), std::string::npos) << letter;
    EXPECT_LE(sameAsEnglish, 3);  // translated: only words like "OK" may stay as they are
  }
}

TEST_F(EmbeddedLanguagesTest, CommonButtonsInEachLanguage) {
  struct Case {
    uint32_t id;
    const char* text[3];  // English, Deutsch, Hrvatski
  };
  const Case cases[] = {
      {0x81004792, {"OK", "OK", "U redu"}},
      {0x8100BEF5, {"Cancel", "Abbrechen", "Odustani"}},
      {0x8100CAD2, {"Close", "Schließen", "Zatvori"}},
      {0x8100AF97, {"Yes", "Ja", "Da"}},
      {0x8100B6D6, {"No", "Nein", "Ne"}},
      {0x8100257F, {"Back", "Zurück", "Natrag"}},
      {0x81002000, {"Next", "Weiter", "Dalje"}},
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wizard->SelectLanguage(i));
    for (const Case& c : cases) EXPECT_EQ(LgWord(c.id), c.text[i]) << Hex8(c.id);
  }
}

// The one lookup of a start language (the window, --silent and the tools): the id, else the
// same primary language, else none; nothing asked: the first shown.
TEST_F(EmbeddedLanguagesTest, TheStartLanguageIsFoundByItsIdOrItsPrimaryLanguage) {
  auto indexOf = [&](uint32_t lg) {
    for (int i = 0; i < wizard->ShownLanguages->Count(); ++i)
      if (wizard->ShownLanguages->Items(i)->LgID == lg) return i;
    return -1;
  };
  const struct {
    uint32_t asked;
    int found;
  } cases[] = {{9, indexOf(9)},       {7, indexOf(7)},  {1031, indexOf(7)}, {2055, indexOf(7)},
               {1050, indexOf(1050)}, {26, indexOf(1050)}, {4105, indexOf(9)}, {12, -1},
               {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(StartLanguageIndex(*wizard, c.asked), c.found);
  }
}

TEST_F(EmbeddedLanguagesTest, SwitchingBackAndForthReplacesTheWholeTable) {
  const int order[] = {2, 1, 0, 1, 2, 0};
  for (int i : order) {
    ASSERT_TRUE(wizard->SelectLanguage(i));
    EXPECT_EQ(Lg()->GetLgID(), static_cast<int32_t>(kLanguages[i].LgID));
    EXPECT_EQ(Lg()->Words.Count(), 2 + static_cast<int>(std::size(kWords)));
  }
}

// ---------------------------------------------------------------------------------------------
// The embedded bytes are what the compiler makes of the sources, and decode back.

class EmbeddedFilesTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Runs the compiler without a shell; its output and errors go to out.
  int Run(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> argv = {XLGC_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::TProgramResult run = testsupport::RunProgram(argv);
    testsupport::WriteFileBytes(out, run.out + run.err);
    return run.exitCode;
  }
  static std::string Read(const fs::path& p) { return testsupport::ReadFileBytes(p); }
};

TEST_F(EmbeddedFilesTest, AreTheCompiledSourcesAndDecodeWithEveryWord) {
  auto files = EmbeddedLanguageFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    const TExpected& lang = kLanguages[i];
    SCOPED_TRACE(lang.Name);
    EXPECT_STREQ(files[i].Name, lang.Box);
    std::string embedded(reinterpret_cast<const char*>(files[i].Data), files[i].Size);
    fs::path compiled = dir.Path() / "compiled.xlg";
    std::string source = std::string(LANG_SOURCE_DIR) + "/" + lang.Source;
    ASSERT_EQ(Run({source, compiled.string()}, dir.Path() / "log.txt"), 0)
        << Read(dir.Path() / "log.txt");
    EXPECT_EQ(Read(compiled), embedded);

    fs::path xlg = dir.Path() / "embedded.xlg";
    std::ofstream(xlg, std::ios::binary) << embedded;
    fs::path decoded = dir.Path() / "decoded.lang";
    ASSERT_EQ(Run({"--decode", xlg.string()}, decoded), 0) << Read(decoded);
    std::string text = Read(decoded);
    EXPECT_NE(text.find("Name = " + std::string(lang.Name) + "\n"), std::string::npos);
    EXPECT_NE(text.find("AppID = 111\nAppVer = 510\n"), std::string::npos);
    EXPECT_NE(text.find("00000001 = " + std::to_string(lang.LgID) + "\n"), std::string::npos);
    for (const TWordUse& w : kWords)
      EXPECT_NE(text.find("\n" + Hex8(w.Id) + " = "), std::string::npos) << Hex8(w.Id);
  }
}

// ---------------------------------------------------------------------------------------------
// A reader written from the file layout alone (byte offsets, zlib, the alphabet), checked against
// what the program reads.

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s.at(at + k));
  return v;
}
uint64_t Le64(const std::string& s, size_t at) {
  return Le32(s, at) | static_cast<uint64_t>(Le32(s, at + 4)) << 32;
}
uint32_t Crc(const std::string& s, size_t at, size_t n) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(n)));
}
std::string Inflate(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  size_t a = s.find(open);
  if (a == std::string::npos) return "<missing>";
  a += open.size();
  return s.substr(a, s.find(close, a) - a);
}

struct TReadFile {
  uint32_t Kind = 0, Project = 0, ProjectVersion = 0;
  std::string Title, Group, Document, Index;
  std::vector<int32_t> Tags;
  std::map<uint32_t, std::string> Words;  // decoded bytes, before the line-break rule
  std::vector<uint32_t> Order;
};

TReadFile ReadByLayout(const std::string& f) {
  TReadFile r;
  EXPECT_EQ(f.substr(0, 4), "XXFQ");
  EXPECT_EQ(Le32(f, 4), Crc(f, 8, 75));
  EXPECT_EQ(Le32(f, 8), 1u);
  r.Kind = Le32(f, 12);
  r.Project = Le32(f, 16);
  r.ProjectVersion = Le32(f, 20);
  EXPECT_EQ(Le32(f, 24), 0u);
  EXPECT_EQ(Le32(f, 28), 0u);
  r.Title = f.substr(33, static_cast<uint8_t>(f[32]));
  size_t link = 107;
  std::vector<std::string> entries;
  while (f.substr(link, 4) == "XXNQ") {
    EXPECT_EQ(Le32(f, link + 4), Crc(f, link + 8, 8));
    size_t next = static_cast<size_t>(Le64(f, link + 8));
    size_t block = link + 16;
    if (f.substr(block, 4) == "XXGQ") {
      EXPECT_EQ(Le32(f, block + 12), 1u);
      r.Group = f.substr(block + 17, static_cast<uint8_t>(f[block + 16]));
    } else if (f.substr(block, 4) == "XXHQ") {
      EXPECT_EQ(Le32(f, block + 16), 3u);  // the kind of an object header
      size_t count = static_cast<uint8_t>(f[block + 26]) | static_cast<uint8_t>(f[block + 27]) << 8;
      size_t data = block + 36 + 16 * count;
      for (size_t e = 0; e < count; ++e) {
        size_t rec = block + 36 + 16 * e;
        auto tag = static_cast<int32_t>(Le32(f, rec + 4));
        size_t stored = static_cast<size_t>(Le64(f, rec + 8));
        std::string bytes = f.substr(data, stored);
        EXPECT_EQ(bytes.substr(0, 2), "\x78\x9C");
        std::string unpacked = tag < 0 ? Inflate(bytes) : bytes;
        EXPECT_EQ(Crc(unpacked, 0, unpacked.size()), Le32(f, rec));
        r.Tags.push_back(tag);
        entries.push_back(unpacked);
        data += stored;
      }
    }
    link = next;
  }
  EXPECT_EQ(f.substr(link), std::string("XXEQ") + std::string(12, '\0'));
  if (entries.size() != 3) return r;
  r.Document = entries[0];
  r.Index = entries[1];
  // The words text: "XXXXXXXX=" and two alphabet symbols per byte, lines ending CR LF.
  const std::string& words = entries[2];
  EXPECT_EQ(words.substr(words.size() - 2), "\r\n");
  size_t pos = 0;
  while (pos < words.size()) {
    size_t end = words.find("\r\n", pos);
    std::string line = words.substr(pos, end - pos);
    pos = end + 2;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line[8], '=');
    uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
    std::string bytes;
    for (size_t k = 9; k + 1 < line.size(); k += 2) {
      size_t hi = kWordAlphabet.find(line[k]), lo = kWordAlphabet.find(line[k + 1]);
      EXPECT_NE(hi, std::string_view::npos);
      EXPECT_NE(lo, std::string_view::npos);
      bytes += static_cast<char>(hi * 36 + lo);
    }
    r.Words[id] = bytes;
    r.Order.push_back(id);
  }
  return r;
}

TEST(EmbeddedLayout, AReaderOfTheLayoutAloneReadsWhatTheProgramReads) {
  auto files = EmbeddedLanguageFiles();
  ASSERT_EQ(files.size(), 3u);
  for (size_t i = 0; i < files.size(); ++i) {
    const TExpected& lang = kLanguages[i];
    SCOPED_TRACE(lang.Name);
    std::string bytes(reinterpret_cast<const char*>(files[i].Data), files[i].Size);
    TReadFile r = ReadByLayout(bytes);
    EXPECT_EQ(r.Kind, 100u);
    EXPECT_EQ(r.Project, 111u);
    EXPECT_EQ(r.ProjectVersion, 510u);
    EXPECT_EQ(r.Title, "Language");
    EXPECT_EQ(r.Group, "Language");
    EXPECT_EQ(r.Tags, (std::vector<int32_t>{-3, -6, -2}));
    EXPECT_EQ(Between(r.Document, "<p name=\"Name\">", "</p>"), lang.Name);
    EXPECT_EQ(Between(r.Document, "<p name=\"LgID\">", "</p>"), std::to_string(lang.LgID));
    EXPECT_EQ(Between(r.Document, "<p name=\"AppID\">", "</p>"), "111");
    EXPECT_EQ(Between(r.Document, "<p name=\"AppVer\">", "</p>"), "510");
    EXPECT_EQ(Between(r.Index, "<i name=\"", "\">"), "Words");
    EXPECT_EQ(Between(r.Index, "<p name=\"Idx\">", "</p>"), "2");

    // The program's reading of the same bytes agrees word for word.
    TXOwn<TXLgProject> project = New<TXLgProject>();
    project->AppID = 111;
    project->AppVer = 510;
    TXOwn<TMemoryStream> s = lgtest::Stream(bytes);
    ASSERT_TRUE(LoadObject(s.get(), TXLgFiler::StaticClass(), project.get()));
    TXOwn<TXLg> lg = New<TXLg>();
    lg->LoadWords(project->Words.get(), true);
    ASSERT_EQ(static_cast<size_t>(lg->Words.Count()), r.Order.size());
    for (size_t k = 0; k < r.Order.size(); ++k) {
      uint32_t id = r.Order[k];
      EXPECT_EQ(lg->Words[static_cast<int>(k)].Key, id);
      EXPECT_EQ(lg->GetWord(id), r.Words[id]) << Hex8(id);  // no word holds "#13#10"
    }
    EXPECT_EQ(r.Words[1], std::to_string(lang.LgID));
    EXPECT_EQ(r.Words[2], lang.Iso);
  }
}

}  // namespace
