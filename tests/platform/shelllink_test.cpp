// Shell links as Desktop Entry files (the exact lines, quoting of Exec, atomic replacement, the
// executable mark, the menu refresh), the command-line splitter they use, atomic whole-file
// writes, file times and the read-only attribute.
#include "platform/shelllink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Reads the file's bytes unchanged, NULs included.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on disk when the call
// returns.
void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Returns the folder's entry names sorted, which lets tests prove no temporary file is left beside
// a target.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses stat, so links are followed. A failing stat is recorded as a test failure.
unsigned ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// ---------------------------------------------------------------------------------------------
// SplitCommandLine.

struct SplitCase {
  const char* Line;
  std::vector<std::string> Args;
};

TEST(SplitCommandLine, FollowsTheQuoteAndBackslashRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {R"("two words" x)", {"two words", "x"}},
      {R"(ab"c d"ef)", {"abc def"}},
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"("say ""hi"" now")", {R"(say "hi" now)"}},
      {R"(C:\dir\file.txt)", {R"(C:\dir\file.txt)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(q\"uote)", {R"(q"uote)"}},
      {R"(two\\"x y")", {R"(two\x y)"}},
      {R"(three\\\"x)", {R"(three\"x)"}},
      {R"("end\\" next)", {R"(end\)", "next"}},
      {R"(-d="/home/a b" -v)", {"-d=/home/a b", "-v"}},
      {R"("unclosed quote)", {"unclosed quote"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.Line), c.Args) << "line: " << c.Line;
  }
}

TEST(SplitCommandLine, UndoesJoinCommandLine) {
  // The program name in front, as JoinCommandLine writes whole command lines; each row is
  // joined and split again. Backslashes before an inner or the closing quote must survive.
  const std::vector<std::vector<std::string>> rows = {
      {"prog", "plain", "with space", R"(say "hi")", "", "-d=/home/a b", R"(C:\x\y)", "tab\there"},
      {"prog", R"(ends in backslash\)", R"(two\\)", R"(-d=/home/a b\)"},
      {"prog", R"(a\"b c)", R"(a\\"b)", R"(\")", R"(\\)", R"(x\)"},
      {R"(C:\Program Files\)", R"("quoted\")", R"(in\side "q" \\"x)"},
  };
  // Each row goes through JoinCommandLine and then SplitCommandLine and must come back unchanged.
  // This includes empty arguments and a program name ending in a backslash.
  for (const auto& args : rows) {
    const std::string line = platform::JoinCommandLine(args);
    EXPECT_EQ(platform::SplitCommandLine(line), args) << "line: " << line;
  }
}

TEST(JoinCommandLine, DoublesOnlyTheBackslashesBeforeAQuote) {
  // "a b\" has a space, so it is quoted, and its trailing backslash, now before the closing quote,
  // is doubled. "c\d e" keeps its lone backslash. For f\"g, the backslash is doubled and the quote
  // written as two. h\i needs no quoting.
  const std::vector<std::string> args = {"p", R"(a b\)", R"(c\d e)", R"(f\"g)", R"(h\i)"};
  EXPECT_EQ(platform::JoinCommandLine(args), R"(p "a b\\" "c\d e" "f\\""g" h\i)");
}

// ---------------------------------------------------------------------------------------------
// Desktop Entry text.

TEST(DesktopEntry, QuotesAndEscapesExecArguments) {
  // Arguments that need quoting or escaping in Exec: a dollar sign, a backslash, an inner quote, a
  // per cent sign, an empty argument, doubled quotes and a backtick.
  const std::string args =
      R"(--open "two words" cost=$5 back\slash "q\"uote" 50% "" "a ""b"" c" tick`s)";
  const std::string text = platform::DesktopEntryText(
      "/menu/Tervik Calendar.desktop", "/opt/Tervik Calendar/bin/calendar", args,
      "/opt/Tervik Calendar", "/opt/Tervik Calendar/calendar.png", "Plan your days");
  // The program path is quoted for its spaces. Quoted arguments get a backslash before $, `, " and
  // \, and the value's own escaping then doubles every backslash, so back\slash becomes
  // "back\\\\slash". The % sign is written %%, and Name is the link's file name without .desktop.
  const std::string expected =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tervik Calendar\n"
      "Comment=Plan your days\n"
      R"(Exec="/opt/Tervik Calendar/bin/calendar" --open "two words" "cost=\\$5" )"
      R"("back\\\\slash" "q\\"uote" 50%% "" "a \\"b\\" c" "tick\\`s")"
      "\n"
      "Path=/opt/Tervik Calendar\n"
      "Icon=/opt/Tervik Calendar/calendar.png\n";
  EXPECT_EQ(text, expected);
}

TEST(DesktopEntry, OmitsEmptyKeysAndEscapesValues) {
  // Empty arguments, folder and icon drop the Path and Icon lines and leave Exec bare. Only the
  // final .desktop comes off the name, which leaves Notes.v2.
  const std::string text = platform::DesktopEntryText("/m/Notes.v2.desktop", "/usr/bin/notes", "",
                                                      "", "", "line one\nline\ttwo\\end");
  // In the Comment, a line break, a tab and a backslash are written as \n, \t and \\.
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Notes.v2\n"
            "Comment=line one\\nline\\ttwo\\\\end\n"
            "Exec=/usr/bin/notes\n");
}

TEST(DesktopEntry, TranslationsCategoriesAndWindowClass) {
  platform::TDesktopEntry entry;
  entry.Target = "/usr/bin/cal";
  entry.Description = "Months";
  entry.Icon = "tervik-calendar";
  // Spaces and empty items are dropped from the categories and the list ends in a semicolon:
  // ";Office ; ;Calendar" becomes "Office;Calendar;".
  entry.Categories = ";Office ; ;Calendar";
  entry.StartupWMClass = "tervik-calendar";
  // Translations with a malformed locale, an empty value or no locale are dropped. A kept value
  // with a line break is escaped like the untranslated one.
  entry.Names = {{"de", "Kalender"}, {"sr@latin", "Kalendar"}, {"de DE", "bad"}, {"pt_BR", ""},
                 {"", "no locale"}, {"hr", "Line\nbreak"}};
  entry.Comments = {{"de_AT.UTF-8@euro", "Monate"}};
  EXPECT_EQ(platform::DesktopEntryText("/m/Cal.desktop", entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Cal\n"
            "Name[de]=Kalender\n"
            "Name[sr@latin]=Kalendar\n"
            "Name[hr]=Line\\nbreak\n"
            "Comment=Months\n"
            "Comment[de_AT.UTF-8@euro]=Monate\n"
            "Exec=/usr/bin/cal\n"
            "Icon=tervik-calendar\n"
            "Categories=Office;Calendar;\n"
            "StartupWMClass=tervik-calendar\n");
}

TEST(DesktopEntry, LocalesOfTheTranslations) {
  struct Case {
    const char* locale;
    bool taken;
  };
  // Accepted locales take the form lang, then optional _COUNTRY, .ENCODING and @MODIFIER in that
  // order, each part non-empty. A digit in the language part, as in d3, is refused. de.UTF-8_DE
  // fails because its country comes after the encoding.
  for (const Case& c : {Case{"de", true}, Case{"pt_BR", true}, Case{"sr@latin", true},
                        Case{"de_AT.UTF-8@euro", true}, Case{"ber_MA", true}, Case{"", false},
                        Case{"_DE", false}, Case{"de_", false}, Case{"de DE", false},
                        Case{"de]", false}, Case{"de@x@y", false}, Case{"de.UTF-8_DE", false},
                        Case{"d3", false}}) {
    EXPECT_EQ(platform::IsDesktopEntryLocale(c.locale), c.taken) << c.locale;
  }
}

TEST(DesktopEntry, DocumentTargetsOpenWithTheDesktopsOpener) {
  TempDir dir;
  const fs::path doc = dir.Path() / "read me.txt";
  WriteText(doc, "hello");
  // The file is not executable, so the entry opens it with xdg-open rather than running it.
  fs::permissions(doc, fs::perms(0644));
  const std::string text =
      platform::DesktopEntryText(dir.Path() / "Readme.desktop", doc, "", "", "", "");
  // The document path contains a space, so it is quoted inside Exec.
  EXPECT_NE(text.find("\nExec=xdg-open \"" + doc.string() + "\"\n"), std::string::npos) << text;

  // An executable file is run itself.
  fs::permissions(doc, fs::perms(0755));
  const std::string run =
      platform::DesktopEntryText(dir.Path() / "Readme.desktop", doc, "", "", "", "");
  EXPECT_NE(run.find("\nExec=\"" + doc.string() + "\"\n"), std::string::npos) << run;
}

// ---------------------------------------------------------------------------------------------
// CreateShellLink.

TEST(ShellLink, WritesTheEntryExecutableAndReplacesAnOldOne) {
  TempDir dir;
  // An old file at the link path with mode 0600 must be replaced, and its mode not kept.
  const fs::path link = dir.Path() / "Calendar.desktop";
  WriteText(link, "old link");
  fs::permissions(link, fs::perms(0600));
  ASSERT_TRUE(platform::CreateShellLink(link, "/usr/bin/cal", "-3", "/tmp", "cal", "Months"));
  // The written file equals DesktopEntryText for the same arguments, so CreateShellLink adds
  // nothing of its own to the text.
  EXPECT_EQ(ReadAll(link),
            platform::DesktopEntryText(link, "/usr/bin/cal", "-3", "/tmp", "cal", "Months"));
  EXPECT_NE(ReadAll(link).find("\nExec=/usr/bin/cal -3\n"), std::string::npos);
  // The link ends up 0755 whatever the old file's mode was.
  EXPECT_EQ(ModeOf(link), 0755u);
  // Only the link is left, so the temporary it was written through was renamed into place.
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Calendar.desktop"});
}

TEST(ShellLink, FailsWithoutItsFolderAndLeavesNothing) {
  TempDir dir;
  platform::FileError error;
  // The parent folder does not exist, and the call must not create it.
  EXPECT_FALSE(platform::CreateShellLink(dir.Path() / "missing" / "A.desktop", "/bin/true", "", "",
                                         "", "", &error));
  // The errno of the failing step comes back through FileError.
  EXPECT_EQ(error.Code, ENOENT);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

class RefreshTest : public ::testing::Test {
 protected:
  // The tests replace PATH, so it is saved here and restored in TearDown. The menu folder under
  // XdgDataHome is created before each test.
  void SetUp() override {
    const char* path = ::getenv("PATH");
    oldPath_ = path ? path : "";
    fs::create_directories(platform::XdgDataHome() + "/applications");
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }
  // A stand-in for the database tool (or another of the desktop's tools): a script that runs
  // body.
  void InstallTool(const std::string& body, const std::string& name = "update-desktop-database") {
    const fs::path tool = bin_.Path() / name;
    WriteText(tool, "#!/bin/sh\n" + body + "\n");
    fs::permissions(tool, fs::perms(0755));
    ::setenv("PATH", (bin_.Path().string() + ":" + oldPath_).c_str(), 1);
  }
  // bin_ holds the fake tools, and out_ holds what they record, outside PATH.
  TempDir bin_;
  TempDir out_;
  std::string oldPath_;
};

TEST_F(RefreshTest, RunsTheToolOnTheMenuFolder) {
  const fs::path record = out_.Path() / "args";
  // The script writes its arguments to record. The single argument expected is the menu folder.
  InstallTool("echo \"$@\" > '" + record.string() + "'");
  platform::RefreshShellFolders();
  EXPECT_EQ(ReadAll(record), platform::XdgDataHome() + "/applications\n");
}

// The icon theme's cache is brought up to date where the user's theme has one, and never made
// where it has none (it would keep an emptied folder from being removed).
TEST_F(RefreshTest, TheIconCacheIsRefreshedOnlyWhereOneExists) {
  const fs::path record = out_.Path() / "icon-args";
  InstallTool("echo \"$@\" >> '" + record.string() + "'", "gtk-update-icon-cache");
  const fs::path hicolor = fs::path(platform::XdgDataHome()) / "icons" / "hicolor";
  // Starts with no hicolor folder, whatever earlier runs left.
  fs::remove_all(hicolor);
  platform::RefreshShellFolders();
  EXPECT_FALSE(fs::exists(record)) << "no theme folder";
  fs::create_directories(hicolor / "48x48" / "apps");
  platform::RefreshShellFolders();
  EXPECT_FALSE(fs::exists(record)) << "a theme without a cache";
  WriteText(hicolor / "icon-theme.cache", "old");
  platform::RefreshShellFolders();
  // The tool gets the theme folder last, after its flags. Because >> appends, a second run would
  // show as a second line.
  EXPECT_EQ(ReadAll(record), "--force --ignore-theme-index --quiet " + hicolor.string() + "\n");
  // The icons folder is removed again so later tests start without it.
  fs::remove_all(fs::path(platform::XdgDataHome()) / "icons");
}

TEST_F(RefreshTest, OnlyAToolOnPathIsRun) {
  const fs::path record = out_.Path() / "ran";
  // echo is built into the shell, so the script works even when PATH holds only bin_.
  InstallTool("echo ran > '" + record.string() + "'");  // a shell builtin: PATH stays short
  TempDir empty;
  ::setenv("PATH", empty.Path().c_str(), 1);  // the tool exists, but not on PATH
  // The tool sits in bin_, but PATH names only an empty folder, so nothing runs.
  platform::RefreshShellFolders();
  EXPECT_FALSE(fs::exists(record));
  ::setenv("PATH", bin_.Path().c_str(), 1);
  platform::RefreshShellFolders();
  EXPECT_TRUE(fs::exists(record));
}

// Relative entries of PATH (empty, ".", a bare folder name) name whatever folder the process is
// in: the tool lying there is not run; the same folder written in full is searched.
TEST_F(RefreshTest, RelativePathEntriesAreSkipped) {
  const fs::path record = out_.Path() / "ran";
  InstallTool("echo ran > '" + record.string() + "'");
  const fs::path before = fs::current_path();
  // Working from bin_'s parent makes the bare folder name and ./name resolve to bin_.
  fs::current_path(bin_.Path().parent_path());
  const std::string name = bin_.Path().filename().string();
  struct Case {
    std::string path;
    bool runs;
  };
  // Every relative form is skipped, even when it would reach bin_. Only the absolute path runs the
  // tool.
  const Case cases[] = {
      {":", false},
      {".", false},
      {name, false},
      {"./" + name, false},
      {name + ":.:", false},
      {bin_.Path().string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case starts without a record, so a run from the previous case cannot count.
    fs::remove(record);
    // "." and "" must find it too if searched: the tool is in the current folder as well.
    fs::copy_file(bin_.Path() / "update-desktop-database",
                  fs::current_path() / "update-desktop-database",
                  fs::copy_options::overwrite_existing);
    ::setenv("PATH", c.path.c_str(), 1);
    platform::RefreshShellFolders();
    EXPECT_EQ(fs::exists(record), c.runs);
  }
  // The copy and the working folder are put back so later tests see neither.
  fs::remove(fs::current_path() / "update-desktop-database");
  fs::current_path(before);
}

TEST_F(RefreshTest, AToolThatHangsIsStoppedAndReaped) {
  const fs::path record = out_.Path() / "pid";
  // $$ is the script's pid, and exec makes sleep take over that same pid, so the recorded pid is
  // the process that hangs.
  InstallTool("echo $$ > '" + record.string() + "'; exec sleep 60");
  platform::RefreshShellFolders();
  ASSERT_TRUE(fs::exists(record));  // it did run
  const pid_t pid = static_cast<pid_t>(std::stol(ReadAll(record)));
  errno = 0;
  // kill with signal 0 only probes the pid. ESRCH means there is neither a process nor a zombie,
  // so the tool was stopped and waited for.
  EXPECT_EQ(::kill(pid, 0), -1);  // neither running nor left as a zombie
  EXPECT_EQ(errno, ESRCH);
}

// ---------------------------------------------------------------------------------------------
// WriteFileAtomic.

TEST(WriteFileAtomic, WritesNewAndReplacesOldWithTheGivenMode) {
  TempDir dir;
  const fs::path target = dir.Path() / "payload.bin";
  // The content holds an embedded NUL and must be written in full, all 7 bytes.
  ASSERT_TRUE(platform::WriteFileAtomic(target, std::string("first\0x", 7), 0640));
  EXPECT_EQ(ReadAll(target), std::string("first\0x", 7));
  EXPECT_EQ(ModeOf(target), 0640u);
  // Replacing applies the new mode as well, and empty content gives an empty file.
  ASSERT_TRUE(platform::WriteFileAtomic(target, "", 0600));
  EXPECT_EQ(ReadAll(target), "");
  EXPECT_EQ(ModeOf(target), 0600u);
  // No temporary file stays behind after either write.
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"payload.bin"});
}

TEST(WriteFileAtomic, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.Path() / "program";
  WriteText(target, "old content");
  // A disk that fills up in the middle of the write: the file size limit of the process.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ would otherwise end the process when the limit is hit. Ignored, the write fails with
  // EFBIG instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // A limit of 1000 bytes is far below the 100000 the write needs.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  platform::FileError error;
  const bool written = platform::WriteFileAtomic(target, std::string(100000, 'n'), 0644, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  // The limit and the handler were restored before these checks.
  EXPECT_FALSE(written);
  EXPECT_EQ(error.Code, EFBIG);
  // The old file is untouched, and the partly written temporary is gone.
  EXPECT_EQ(ReadAll(target), "old content");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"program"});
}

TEST(WriteFileAtomic, RefusedTargetsLeaveEverythingAsItWas) {
  TempDir dir;
  WriteText(dir.Path() / "plain", "a file");
  fs::create_directory(dir.Path() / "folder");
  struct Case {
    fs::path Target;
    int Code;
  };
  // Each row gives a different reason the target cannot be written, with its expected errno. A
  // trailing slash leaves no file name, hence EINVAL.
  const Case cases[] = {
      {dir.Path() / "missing" / "x", ENOENT},  // the folder does not exist
      {dir.Path() / "plain" / "x", ENOTDIR},   // the "folder" is a file
      {dir.Path() / "folder", EISDIR},         // a folder is in the way
      {dir.Path().string() + "/", EINVAL},     // no file name
  };
  for (const Case& c : cases) {
    platform::FileError error;
    EXPECT_FALSE(platform::WriteFileAtomic(c.Target, "new", 0644, &error)) << c.Target;
    EXPECT_EQ(error.Code, c.Code) << c.Target;
  }
  // The plain file, the folder and the listing are unchanged after all four refusals.
  EXPECT_EQ(ReadAll(dir.Path() / "plain"), "a file");
  EXPECT_TRUE(fs::is_empty(dir.Path() / "folder"));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"folder", "plain"}));
}

// ---------------------------------------------------------------------------------------------
// File times and the read-only attribute.

TEST(FileAttributes, FileTimeRoundTrips) {
  TempDir dir;
  const fs::path file = dir.Path() / "f";
  WriteText(file, "x");
  // Times are seconds since the epoch. 4102444800 is above 2^31 - 1, so its round trip needs
  // 64-bit times, while 0 and 1 check the smallest values.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{1}, std::int64_t{946684799},
                         std::int64_t{1700000000}, std::int64_t{4102444800}}) {
    ASSERT_TRUE(platform::SetFileTime(file, t)) << t;
    std::int64_t back = -1;
    // back starts at -1, so an unset output cannot pass as a time.
    ASSERT_TRUE(platform::GetFileTime(file, &back));
    EXPECT_EQ(back, t);
  }
  platform::FileError error;
  std::int64_t none = 0;
  EXPECT_FALSE(platform::GetFileTime(dir.Path() / "missing", &none, &error));
  EXPECT_EQ(error.Code, ENOENT);
  // Setting the time of a missing file fails too.
  EXPECT_FALSE(platform::SetFileTime(dir.Path() / "missing", 5, &error));
}

TEST(FileAttributes, ReadOnlyIsTheOwnersMissingWritePermission) {
  TempDir dir;
  const fs::path file = dir.Path() / "f";
  WriteText(file, "x");
  fs::permissions(file, fs::perms(0664));
  EXPECT_FALSE(platform::IsReadOnly(file));
  // The file starts writable by its group as well, so a change to the wrong bit would show in the
  // mode.
  ASSERT_TRUE(platform::SetReadOnly(file, true));
  EXPECT_TRUE(platform::IsReadOnly(file));
  EXPECT_EQ(ModeOf(file), 0464u);  // only the owner's write bit goes
  ASSERT_TRUE(platform::SetReadOnly(file, false));
  EXPECT_FALSE(platform::IsReadOnly(file));
  EXPECT_EQ(ModeOf(file), 0664u);

  // The group's write bit alone does not make a file writable for its owner.
  fs::permissions(file, fs::perms(0464));
  // IsReadOnly looks only at the owner's write bit.
  EXPECT_TRUE(platform::IsReadOnly(file));

  platform::FileError error;
  // A missing file is not reported read-only, and setting it fails with ENOENT.
  EXPECT_FALSE(platform::IsReadOnly(dir.Path() / "missing"));
  EXPECT_FALSE(platform::SetReadOnly(dir.Path() / "missing", true, &error));
  EXPECT_EQ(error.Code, ENOENT);
}

}  // namespace
