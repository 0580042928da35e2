// xpack, run as a program: packages built from script documents, dumped back, and the errors
// that name what is wrong in a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "persistence/codec.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TProgramResult;
using testsupport::WriteFileBytes;

// Items: 1 folder, 2 the program (a file with a version note), 3 and 4 the same readme twice
// (the second with its own date and version), 5 a text file, 6 a shortcut, 7 a registry value.
const char kScript[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Tervik Calendar</p>
      <p name="DefaultFolderName">&lt;pf&gt;/Tervik</p>
      <o name="Design">
        <p name="TopColor1">16744512</p>
        <p name="TopImage">art/top.png</p>
      </o>
      <o name="AppItems">
        <i name="TXUIAppItem">
          <p name="optSaveLog">True</p>
          <p name="Title">Tervik Calendar</p>
          <p name="UIExe">&lt;install&gt;tervik-uninstall</p>
          <p name="UILog">&lt;install&gt;uninstall.log</p>
        </i>
      </o>
      <o name="Items">
        <i type="TXUIFolderItem">
          <p name="SaveUndo">True</p>
          <p name="FolderName">&lt;install&gt;</p>
        </i>
        <i type="TXUIFileItem">
          <p name="FileName">&lt;install&gt;/tervik</p>
          <p name="Options">optfIfNewer</p>
          <o name="Data"><p name="FileName">bin/tervik</p></o>
        </i>
        <i type="TXUIFileItem">
          <p name="FileName">&lt;install&gt;/readme.txt</p>
          <o name="Data"><p name="FileName">docs/readme.txt</p></o>
        </i>
        <i type="TXUIFileItem">
          <p name="LogIdx">1</p>
          <p name="FileName">&lt;install&gt;/LIESMICH.txt</p>
          <o name="Data">
            <p name="FileName">docs\readme.txt</p>
            <p name="Version">1.2.3.4</p>
            <p name="TimeStamp">45000.5</p>
          </o>
        </i>
        <i type="TXUITextFileItem">
          <p name="FileName">&lt;install&gt;/license.txt</p>
          <p name="TextName">license</p>
        </i>
        <i type="TXUIIconItem">
          <p name="LinkName">Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;/tervik</p>
          <p name="IconFile">tervik-calendar</p>
          <p name="Categories">Office;Calendar;</p>
          <p name="StartupWMClass">tervik-calendar</p>
          <p name="Names">de=Tervik Kalender
hr=Tervik kalendar</p>
          <p name="Descriptions">hr=Mjesečni kalendar</p>
        </i>
        <i type="TXUIRegValItem">
          <p name="KeyName">Software\Tervik</p>
          <p name="ValueName">Folder</p>
          <p name="Value">&lt;install&gt;</p>
        </i>
      </o>
    </o>
  </o>
</objects>
)";

// Dates travel as decimal day numbers of 15 digits: exact to far less than a second.
constexpr double kHalfSecond = 0.5 / 86400;

// Only the first occurrence is replaced. A missing `from` is recorded as a test failure and the
// text comes back unchanged, so a case whose anchor no longer occurs fails instead of quietly
// building the unaltered script.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives the 1-based line of the first occurrence by counting the newlines before it. For "a\nb\nc"
// and "c", `at` is 4 and two newlines come before it, so the result is 3. Callers pass text that
// is present.
int LineOf(const std::string& text, const std::string& what) {
  size_t at = text.find(what);
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// Each line is cut together with its own '\n'. A last line without one runs to the end of the
// text. A line is dropped when it contains `what` anywhere, so the kept lines still join back into
// the same layout.
std::string WithoutLinesHolding(const std::string& text, const std::string& what) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A line with no '\n' ends at the text's end; otherwise the end moves past the newline so the
    // newline stays with its line.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (line.find(what) == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

// Formats the CRC-32 as exactly eight upper-case hex digits with leading zeros, the form the dump
// prints; for example 0x1A2B becomes "00001A2B". Sixteen chars leave room for the eight digits and
// the terminator.
std::string CrcText(const std::string& bytes) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", xcodec::Crc32(bytes.data(), bytes.size()));
  return hex;
}

// Every test gets a fresh temporary folder holding a payload folder with a program, a readme and a
// top image, a file beside that folder, and two links: one pointing out of the folder and one
// staying inside it.
class XpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called at the start of every test, before any package is loaded in-process with Load.
    RegisterInstallClasses();
    payload = dir.Path() / "payload";
    fs::create_directories(payload / "bin");
    fs::create_directories(payload / "docs");
    fs::create_directories(payload / "art");
    // Starts with the ELF magic byte but is otherwise plain text. The first test overwrites it
    // with the xpack binary when it needs a file that has a version note.
    WriteFileBytes(payload / "bin" / "tervik",
                   "\x7F"
                   "ELF, but not really");
    // The explicit length of 26 keeps the embedded NUL and the CR LF. Counted: "Read me.\r\n" is
    // 10, "Tervik" 16, the NUL 17, "Calendar" 25, "\n" 26. A plain literal would stop at the NUL.
    WriteFileBytes(payload / "docs" / "readme.txt",
                   std::string("Read me.\r\nTervik\0Calendar\n", 26));
    WriteFileBytes(payload / "art" / "top.png", "\x89PNG\r\n\x1A\n top image");
    // Lies beside the payload folder, not inside it. The escape link and the "../secret.txt" cases
    // point at it.
    WriteFileBytes(dir.Path() / "secret.txt", "outside the payload folder");
    // escape.txt resolves outside the payload folder and inside.txt resolves to readme.txt within
    // it. The error test expects the first to be refused and the second to build.
    fs::create_symlink(dir.Path() / "secret.txt", payload / "docs" / "escape.txt");
    fs::create_symlink(payload / "docs" / "readme.txt", payload / "docs" / "inside.txt");
    // A fixed name: Build overwrites it for every case, and the expected messages name
    // "script.xml" with a line number in it.
    script = dir.Path() / "script.xml";
    package = dir.Path() / "tervik.pkg";
  }

  TProgramResult Xpack(std::vector<std::string> args) {
    // The xpack path goes first as the program to run; the rest are its arguments. The result
    // carries the exit code, stdout and stderr.
    args.insert(args.begin(), XPACK_PATH);
    return RunProgram(args);
  }
  TProgramResult Build(const std::string& text, const fs::path& out) {
    WriteFileBytes(script, text);
    // Writes the script text, then builds it with the fixture's payload folder. Only the output
    // path varies between callers.
    return Xpack({"build", script.string(), "-o", out.string(), "--payload", payload.string()});
  }
  // Reads a package in-process. It uses EXPECT rather than ASSERT, so a failed open or load is
  // recorded and a TXInstall object is still returned for the caller's checks.
  TXOwn<TXInstall> Load(const fs::path& file) {
    auto in = New<TFileStream>();
    EXPECT_TRUE(in->Open(file.string(), TFileMode::fmOpenRead));
    auto loaded = New<TXInstall>();
    EXPECT_TRUE(LoadInstallScript(in.get(), loaded.get())) << GetErrorText();
    return loaded;
  }

  testsupport::TempDir dir;
  fs::path payload, script, package;
};

TEST_F(XpackTest, BuildsAPackageThatDumpsAndBuildsAgain) {
  // A program with a version note: xpack itself.
  fs::copy_file(XPACK_PATH, payload / "bin" / "tervik", fs::copy_options::overwrite_existing);
  // The unaltered kScript must build with exit 0 and nothing on stderr, so not even a warning.
  TProgramResult built = Build(kScript, package);
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.err, "");
  // No temporary "<package>.part" file is left beside the finished package.
  EXPECT_FALSE(fs::exists(package.string() + ".part"));

  TXOwn<TXInstall> loaded = Load(package);
  EXPECT_EQ(loaded->Title, "Tervik Calendar");
  EXPECT_EQ(loaded->Design->TopColor1, 16744512);
  EXPECT_EQ(loaded->Design->TopImage->DataStream->ToString(),
            ReadFileBytes(payload / "art" / "top.png"));
  ASSERT_EQ(loaded->AppItems->Count(), 1);
  EXPECT_TRUE(loaded->AppItems->Items(0)->optSaveLog);
  // The class names in the order kScript lists its items: the same readme appears as two file
  // items.
  const std::vector<std::string> classes = {"TXUIFolderItem", "TXUIFileItem",     "TXUIFileItem",
                                            "TXUIFileItem",   "TXUITextFileItem", "TXUIIconItem",
                                            "TXUIRegValItem"};
  // ASSERT so that the loop and the casts below never index past the loaded items.
  ASSERT_EQ(loaded->Items->Count(), static_cast<int>(classes.size()));
  for (size_t i = 0; i < classes.size(); ++i)
    EXPECT_EQ(loaded->Items->Items(static_cast<int>(i))->ClassName(), classes[i]) << i;
  // The shortcut's menu fields, line breaks kept (the dump below carries them on).
  auto* shortcut = static_cast<TXUIIconItem*>(loaded->Items->Items(5));
  EXPECT_EQ(shortcut->IconFile, "tervik-calendar");
  EXPECT_EQ(shortcut->Categories, "Office;Calendar;");
  EXPECT_EQ(shortcut->StartupWMClass, "tervik-calendar");
  EXPECT_EQ(shortcut->Names, "de=Tervik Kalender\nhr=Tervik kalendar");
  EXPECT_EQ(shortcut->Descriptions, "hr=Mjesečni kalendar");

  // Payloads: bytes, size, date and version from the files unless the script gives them.
  const fs::path program = payload / "bin" / "tervik";
  const fs::path readme = payload / "docs" / "readme.txt";
  // Zero-based indexes 1 to 3 are the script's items 2 to 4: the program and the readme twice.
  auto* tervik = static_cast<TXUIFileItem*>(loaded->Items->Items(1));
  auto* first = static_cast<TXUIFileItem*>(loaded->Items->Items(2));
  auto* second = static_cast<TXUIFileItem*>(loaded->Items->Items(3));
  EXPECT_EQ(tervik->Options, optfIfNewer);
  // The payload bytes, the size and the version all come from the file on disk, because the script
  // gives none of them for this item.
  EXPECT_EQ(tervik->Data->DataStream->ToString(), ReadFileBytes(program));
  EXPECT_EQ(tervik->Data->Size, static_cast<int64_t>(fs::file_size(program)));
  bool found = false;
  // ASSERT because the expected version text only exists if the copied binary really carries a
  // version note.
  FileVersion version = FileVersionOf(program.string(), &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(tervik->Data->Version, version.ToText());
  // Dates are stored as day numbers, so a comparison within half a second (0.5 / 86400 of a day)
  // absorbs the decimal round trip.
  EXPECT_NEAR(tervik->Data->TimeStamp, FileDateOf(program.string()), kHalfSecond);
  // Both items carry the readme's bytes even though the second names it as "docs\readme.txt" with
  // a backslash.
  for (TXUIFileItem* shared : {first, second})
    EXPECT_EQ(shared->Data->DataStream->ToString(), ReadFileBytes(readme));
  EXPECT_NEAR(first->Data->TimeStamp, FileDateOf(readme.string()), kHalfSecond);
  EXPECT_EQ(first->Data->Version, "");
  // The data class is the payload's extension, ".txt".
  EXPECT_EQ(first->Data->DataClass, ".txt");
  EXPECT_EQ(second->Data->TimeStamp, 45000.5);
  EXPECT_EQ(second->Data->Version, "1.2.3.4");
  EXPECT_EQ(second->LogIdx, 1);

  // The dump: the same form, payloads by size and CRC-32.
  TProgramResult dumped = Xpack({"dump", package.string()});
  ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
  // The readme is checked once, but it needs a summary line of its own size and CRC; it appears in
  // the dump even though two items share it.
  for (const fs::path& file : {program, readme}) {
    std::string bytes = ReadFileBytes(file);
    EXPECT_NE(dumped.out.find("payload: " + std::to_string(bytes.size()) + " bytes, CRC-32 " +
                              CrcText(bytes)),
              std::string::npos)
        << file;
  }
  std::string image = ReadFileBytes(payload / "art" / "top.png");
  EXPECT_NE(dumped.out.find("TopImage: " + std::to_string(image.size()) + " bytes, CRC-32 " +
                            CrcText(image)),
            std::string::npos);
  // The dump shows payloads only as summaries; neither raw Data nor inline CData bytes appear in
  // it.
  EXPECT_EQ(dumped.out.find("<p name=\"Data\">"), std::string::npos);
  EXPECT_EQ(dumped.out.find("<p name=\"CData\">"), std::string::npos);

  // A dump is a script document: built again, it gives the same items and payloads.
  const fs::path again = dir.Path() / "again.pkg";
  // The dump is written back as the script and built with the same payload folder. This only works
  // if the dump names each payload file.
  TProgramResult rebuilt = Build(dumped.out, again);
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
  TXOwn<TXInstall> reloaded = Load(again);
  ASSERT_EQ(reloaded->Items->Count(), loaded->Items->Count());
  for (int i = 0; i < loaded->Items->Count(); ++i) {
    // ItemsEqual compares the items' properties. File payload bytes are then compared separately,
    // item by item.
    EXPECT_TRUE(ItemsEqual(reloaded->Items->Items(i), loaded->Items->Items(i))) << i;
    if (auto* file = dynamic_cast<TXUIFileItem*>(loaded->Items->Items(i))) {
      EXPECT_EQ(static_cast<TXUIFileItem*>(reloaded->Items->Items(i))->Data->DataStream->ToString(),
                file->Data->DataStream->ToString());
    }
  }
  // Only the top image is gone: a dump shows it but does not name its file.
  EXPECT_EQ(WithoutLinesHolding(Xpack({"dump", again.string()}).out, "TopImage"),
            WithoutLinesHolding(dumped.out, "TopImage"));
}

TEST_F(XpackTest, ErrorsNameTheElementAndProperty) {
  // Each case makes one textual substitution in kScript and expects the build to fail with a
  // message.
  struct Case {
    const char* name;
    const char* from;  // text of kScript that the case replaces
    const char* to;
    std::vector<std::string> expected;  // pieces of the message besides the line
  };
  // Items are numbered from 1 in script order. Each `from` is chosen so that its first occurrence
  // is the intended one. For example, "docs/readme.txt" with a forward slash occurs only in item
  // 3, because item 4 writes a backslash.
  const Case cases[] = {
      {"unknown property",
       "\"FolderName\">&lt;install&gt;<",
       "\"Foldr\">&lt;install&gt;<",
       {"item 1 (TXUIFolderItem)", "property Foldr", "no such property",
        "(its properties: ", "FolderName"}},
      {"enumeration value",
       "optfIfNewer",
       "optfSometimes",
       {"item 2 (TXUIFileItem)", "property Options", "optfSometimes"}},
      {"out of range",
       "<p name=\"LogIdx\">1<",
       "<p name=\"LogIdx\">300<",
       {"item 4 (TXUIFileItem)", "property LogIdx", "out of"}},
      {"not a number",
       "<p name=\"TopColor1\">16744512<",
       "<p name=\"TopColor1\">orange<",
       {"TXInstall", "property Design.TopColor1", "not a whole number"}},
      {"value as an object",
       "<p name=\"ValueName\">Folder</p>",
       "<o name=\"ValueName\"/>",
       {"item 7 (TXUIRegValItem)", "property ValueName", "is a value"}},
      {"unknown class", "TXUITextFileItem", "TXUITextFileItm", {"item 5", "unknown class"}},
      {"payload above the folder",
       "docs/readme.txt",
       "../secret.txt",
       {"item 3 (TXUIFileItem)", "property Data.FileName", "leaves the payload folder"}},
      {"absolute payload",
       "bin/tervik",
       "/etc/hostname",
       {"item 2 (TXUIFileItem)", "property Data.FileName", "absolute"}},
      {"link out of the folder",
       "docs/readme.txt",
       "docs/escape.txt",
       {"item 3 (TXUIFileItem)", "property Data.FileName", "leads out of the payload folder"}},
      {"missing payload",
       "bin/tervik",
       "bin/tervik.exe",
       {"item 2 (TXUIFileItem)", "property Data.FileName", "no such file"}},
      {"top image outside",
       "art/top.png",
       "../secret.txt",
       {"TXInstall", "property Design.TopImage", "leaves the payload folder"}},
      {"bytes inline",
       "<p name=\"FileName\">bin/tervik</p>",
       "<p name=\"FileName\">bin/tervik</p><p name=\"CData\">00</p>",
       {"item 2 (TXUIFileItem)", "property Data.CData", "payload file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced reports a failure if an anchor has vanished from kScript, so a stale case cannot
    // pass by building the original script.
    std::string text = Replaced(kScript, c.from, c.to);
    TProgramResult r = Build(text, package);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The message must point at the line of the replacement text. For the unknown class, that is
    // the `<i type=...>` line holding the misspelt class name.
    EXPECT_NE(r.err.find("script.xml:" + std::to_string(LineOf(text, c.to)) + ": "),
              std::string::npos)
        << r.err;
    for (const std::string& piece : c.expected)
      EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
    // A refused build leaves neither the package nor its .part file behind.
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(package.string() + ".part"));
  }

  // A link that stays inside the folder is a payload like any other.
  TProgramResult inside = Build(Replaced(kScript, "docs/readme.txt", "docs/inside.txt"), package);
  EXPECT_EQ(inside.exitCode, 0) << inside.err;
}

// Components: two of them and a file of the second; each case breaks one rule.
const char kComponents[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <o name="AppItems">
        <i name="TXUIAppItem">
          <p name="Title">Tervik Calendar</p>
          <p name="AppIdx">0</p>
        </i>
      </o>
      <o name="Items">
        <i type="TXUIComponentItem">
          <p name="Title">Holidays</p>
          <p name="Idx">1</p>
        </i>
        <i type="TXUIComponentItem">
          <p name="Title">Seasons</p>
          <p name="Idx">2</p>
        </i>
        <i type="TXUIFileItem">
          <p name="Component">2</p>
          <p name="FileName">&lt;install&gt;seasons.txt</p>
          <o name="Data"><p name="FileName">docs/readme.txt</p></o>
        </i>
      </o>
    </o>
  </o>
</objects>
)";

TEST_F(XpackTest, RefusesIncompleteComponents) {
  // The unaltered components script must build first, so that each failure below comes from its
  // one change alone. The package is then removed so that the check after each case only sees what
  // that case left.
  ASSERT_EQ(Build(kComponents, package).exitCode, 0);
  fs::remove(package);
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    // This differs from `to` where the faulty value has no line of its own. With no Idx at all,
    // the message points at the item's opening tag. For an Idx that clashes with AppIdx, it points
    // at the component's Idx line, not the AppIdx line.
    const char* lineOf;  // the text of the case whose line the message names
    std::vector<std::string> expected;
  };
  // Each case leaves the Holidays component (Idx 1) alone and breaks the Seasons component (Idx 2)
  // or the file item that names it.
  const Case cases[] = {
      {"no Idx",
       "<p name=\"Idx\">2</p>",
       "<p name=\"Description\">The seasons</p>",
       "<i type=\"TXUIComponentItem\">\n          <p name=\"Title\">Seasons",
       {"item 2 (TXUIComponentItem)", "no Idx", "1 to 255"}},
      {"Idx 0",
       "<p name=\"Idx\">2</p>",
       "<p name=\"Idx\">0</p>",
       "<p name=\"Idx\">0</p>",
       {"item 2 (TXUIComponentItem): property Idx", "0 is the index every setup selects"}},
      {"duplicate Idx",
       "<p name=\"Idx\">2</p>",
       "<p name=\"Idx\">1</p><!-- again -->",
       "<p name=\"Idx\">1</p><!-- again -->",
       {"item 2 (TXUIComponentItem): property Idx",
        "1 is already the Idx of item 1 (TXUIComponentItem)"}},
      {"Idx of an application",
       "<p name=\"AppIdx\">0</p>",
       "<p name=\"AppIdx\">2</p>",
       "<p name=\"Idx\">2</p>",
       {"item 2 (TXUIComponentItem): property Idx",
        "2 is the AppIdx of application 1 (Tervik Calendar)"}},
      {"Component naming none",
       "<p name=\"Component\">2</p>",
       "<p name=\"Component\">5</p>",
       "<p name=\"Component\">5</p>",
       {"item 3 (TXUIFileItem): property Component", "5 names no component",
        "Idx: 0, 1, 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Replaced(kComponents, c.from, c.to);
    TProgramResult r = Build(text, package);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // This test checks the full prefix "xpack: build: <script path>:<line>: ", not just the file
    // name and line.
    EXPECT_NE(r.err.find("xpack: build: " + script.string() + ":" +
                         std::to_string(LineOf(text, c.lineOf)) + ": "),
              std::string::npos)
        << r.err;
    for (const std::string& piece : c.expected)
      EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(package));
  }
}

// Four faults are planted, and the expected messages are listed in line order. Equality with that
// list shows that one run reports all four, sorted by their place in the script.
TEST_F(XpackTest, ReportsEveryFaultInOnePass) {
  // Four faults on four lines, written out of the order of the checks.
  std::string text = Replaced(kScript, "optfIfNewer", "optfSometimes");
  text = Replaced(text, "\"FolderName\">&lt;install&gt;<", "\"Foldr\">&lt;install&gt;<");
  text = Replaced(text, "<p name=\"TopColor1\">16744512<", "<p name=\"TopColor1\">orange<");
  // Adds Component 9 on the same line as item 4's LogIdx. No component has index 9, so item 4 gets
  // a fault of its own.
  text = Replaced(text, "<p name=\"LogIdx\">1<", "<p name=\"LogIdx\">1</p><p name=\"Component\">9<");
  TProgramResult r = Build(text, package);
  EXPECT_EQ(r.exitCode, 1);
  // Each pair holds the text whose line the message must name and the message's text up to its
  // property name.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TopColor1\">orange", "TXInstall: property Design.TopColor1"},
      {"Foldr", "item 1 (TXUIFolderItem): property Foldr"},
      {"optfSometimes", "item 2 (TXUIFileItem): property Options"},
      {"Component\">9", "item 4 (TXUIFileItem): property Component"},
  };
  std::string lines;
  // The expected prefixes are joined with nothing between them, to match the trimmed lines built
  // below.
  for (const auto& [at, what] : expected)
    lines += "xpack: build: " + script.string() + ":" + std::to_string(LineOf(text, at)) + ": " +
             what + ": ";
  std::string got;  // each line up to its problem
  for (size_t start = 0; start < r.err.size();) {
    size_t end = r.err.find('\n', start);
    std::string line = r.err.substr(start, end - start);
    // Each stderr line is cut after the ": " that follows "property ", keeping for example "...:7:
    // TXInstall: property Design.TopColor1: ". A line without "property " leaves `cut` at npos, so
    // npos + 2 wraps to 1 and adds just its first character. Any extra line therefore breaks the
    // equality.
    size_t cut = line.find(": ", line.find("property "));
    got += line.substr(0, cut + 2);
    // A last line without '\n' ends the loop at the text's end.
    start = end == std::string::npos ? r.err.size() : end + 1;
  }
  // Comparing one joined string checks the count and the order of the messages as well as their
  // text.
  EXPECT_EQ(got, lines) << r.err;
  EXPECT_FALSE(fs::exists(package));
}

TEST_F(XpackTest, NamesAMacroWrittenAsARawTag) {
  // Unbalanced: the document is not well-formed; every raw macro is named by its line.
  std::string text = Replaced(kScript, "&lt;install&gt;/readme.txt", "<install>/readme.txt");
  text = Replaced(text, "<p name=\"Value\">&lt;install&gt;<", "<p name=\"Value\"><install><");
  TProgramResult r = Build(text, package);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not well-formed XML"), std::string::npos) << r.err;
  for (const char* at : {"<install>/readme.txt", "\"Value\"><install>"})
    EXPECT_NE(r.err.find(script.string() + ":" + std::to_string(LineOf(text, at)) +
                         ": <install> is read as an XML tag: write the macro as &lt;install&gt;"),
              std::string::npos)
        << at << "\n" << r.err;

  // Balanced: well-formed, but an element where a value belongs.
  text = Replaced(kScript, "<p name=\"FileName\">&lt;install&gt;/license.txt<",
                  "<p name=\"FileName\"><install/>/license.txt<");
  r = Build(text, package);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(":" + std::to_string(LineOf(text, "<install/>")) +
                       ": item 5 (TXUITextFileItem): property FileName: holds the element "
                       "<install>; a value is text (write the macro as &lt;install&gt;)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(package));
}

TEST_F(XpackTest, WarnsOfALogWithoutUninstaller) {
  const std::string text =
      Replaced(kScript, "<p name=\"UIExe\">&lt;install&gt;tervik-uninstall</p>", "");
  const std::string warning =
      script.string() + ":" + std::to_string(LineOf(text, "<i name=\"TXUIAppItem\">")) +
      ": application 1 (Tervik Calendar): keeps an undo log (optSaveLog) but names no "
      "uninstaller (UIExe)";
  TProgramResult r = Build(text, package);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("xpack: build: warning: " + warning), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(package)) << "such a script stays valid";
  fs::remove(package);

  // The same text, built again with --strict: the warning becomes an error with the same wording,
  // exit 1 and no package.
  WriteFileBytes(script, text);
  TProgramResult strict = Xpack({"build", script.string(), "-o", package.string(), "--payload",
                                 payload.string(), "--strict"});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_NE(strict.err.find("xpack: build: " + warning), std::string::npos) << strict.err;
  // Under --strict, the word "warning" appears nowhere on stderr.
  EXPECT_EQ(strict.err.find("warning"), std::string::npos) << strict.err;
  EXPECT_FALSE(fs::exists(package));
}

TEST_F(XpackTest, RefusesBadCommandLinesAndDamagedPackages) {
  WriteFileBytes(script, kScript);
  // Exit code 2 marks a bad command line: build without -o, build without a script, dump without a
  // file, or an unknown command. Exit code 1 is kept for failures while working.
  EXPECT_EQ(Xpack({"build", script.string()}).exitCode, 2);
  EXPECT_EQ(Xpack({"build", "-o", package.string()}).exitCode, 2);
  EXPECT_EQ(Xpack({"dump"}).exitCode, 2);
  EXPECT_EQ(Xpack({"pack"}).exitCode, 2);

  ASSERT_EQ(Build(kScript, package).exitCode, 0);
  std::string bytes = ReadFileBytes(package);
  const fs::path cut = dir.Path() / "cut.pkg";
  // The 16 bytes removed from the end are, per the comment, the end marker. The dump must then
  // fail with error 47 and print nothing on stdout.
  WriteFileBytes(cut, bytes.substr(0, bytes.size() - 16));  // without its end marker
  TProgramResult r = Xpack({"dump", cut.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("error 47"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // A script is not a package, so dumping it fails, as does dumping a file that does not exist.
  EXPECT_EQ(Xpack({"dump", script.string()}).exitCode, 1);
  EXPECT_EQ(Xpack({"dump", (dir.Path() / "none.pkg").string()}).exitCode, 1);

  // A script that cannot be read says why.
  TProgramResult missing =
      Xpack({"build", (dir.Path() / "none.xml").string(), "-o", package.string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.xml: cannot be read (No such file or directory)"),
            std::string::npos)
      << missing.err;
}

}  // namespace
