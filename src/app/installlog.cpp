/*
 * Writes the install log. OpenInstallLog chooses the file: a --log file is appended to, while the
 * default file is rotated and started afresh. It then makes a TSink the process's event sink and
 * writes the "start" line. Events from any thread pass through the sink, which stamps the time,
 * redacts addresses, writes and flushes each line under a mutex, and remembers the last page,
 * outcome and result. The TXInstallLog object's destructor turns those into the "end" line and
 * puts the previous sink back.
 */
#include "app/installlog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/product.h"
#include "app/productsettings.h"
#include "framework/eventlog.h"
#include "install/session.h"
#include "net/http.h"
#include "net/signature.h"
#include "platform/clock.h"
#include "platform/scope.h"
#include "platform/files.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "wizard/engine.h"
#include "wizard/installpages.h"

namespace fs = std::filesystem;

namespace {

// "2026-12-13T09:41:10.123Z"
std::string TimeStamp() {
  const platform::TWallTime now = platform::RealTimeNow();
  struct tm utc {};
  // A time that cannot be converted to UTC is written as "?".
  if (!platform::UtcTime(now.Seconds, &utc)) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.Nanos / 1000000 % 1000));
  return text;
}

// Only line breaks become spaces; tabs stay, unlike the console's OneLine.
std::string OneLine(std::string_view Text) {
  std::string out(Text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

const char* ModeName(TXSetupMode Mode) {
  switch (Mode) {
    case TXSetupMode::Window:
      return "window";
    case TXSetupMode::Tour:
      return "tour";
    case TXSetupMode::Silent:
      return "silent";
  }
  return "?";
}

}  // namespace

// The event sink that writes the lines. Any thread.
class TXInstallLog::TSink : public IXEventSink {
 public:
  explicit TSink(std::ofstream Out) : out_(std::move(Out)) {}

  // The time stamp and redaction happen before the lock, so lines from two threads can land
  // slightly out of time order. The remembered page, outcome and result keep the raw text.
  void Event(std::string_view Kind, std::string_view Text) override {
    const std::string line =
        TimeStamp() + " " + std::string(Kind) + " " + RedactAddresses(OneLine(Text)) + "\n";
    std::lock_guard guard(lock_);
    if (Kind == "page") lastPage_ = Text;
    if (Kind == "outcome") outcome_ = Text;
    if (Kind == "result") result_ = Text;
    out_ << line;
    out_.flush();  // a run that is killed keeps what it wrote
  }

  // The end line: the outcome reported, else the last workflow result and the last page reached.
  void End() {
    std::string what;
    {
      std::lock_guard guard(lock_);
      const std::string page = lastPage_.empty() ? "" : "the window closed on the page " + lastPage_;
      // An outcome wins outright. Otherwise a result carries the last page along, so result
      // "install failed" with page "Folder" gives "install failed; the window closed on the page
      // Folder".
      what = !outcome_.empty()  ? outcome_
             : !result_.empty() ? result_ + (page.empty() ? "" : "; " + page)
             : !page.empty()    ? page
                                : "ended without an outcome";
    }
    Event("end", what);
  }

 private:
  std::mutex lock_;
  std::ofstream out_;
  std::string lastPage_, outcome_, result_;
};

std::string DefaultInstallLogPath() {
  return platform::ProgramStateFolder() + "/install.log";
}

void RotateInstallLogs(const std::string& Path, int Kept) {
  std::error_code ec;
  // Renaming from the oldest down keeps a newer file from being overwritten. With Kept 5: .3->.4,
  // .2->.3, .1->.2, and Path->.1. Kept 1 or less renames nothing, and failures are ignored.
  for (int i = Kept - 1; i >= 1; --i) {
    const std::string from = i == 1 ? Path : Path + "." + std::to_string(i - 1);
    const std::string to = Path + "." + std::to_string(i);
    // symlink_status lets a dangling link be moved as well.
    if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, to, ec);
  }
}

TXInstallLog::TXInstallLog(std::shared_ptr<TSink> Sink, std::string Path)
    : sink_(std::move(Sink)), path_(std::move(Path)) {
  // A null sink installs nothing, and the previous sink is kept to be put back.
  if (sink_) previous_ = SetEventSink(sink_);
}

TXInstallLog::~TXInstallLog() {
  if (!sink_) return;
  // The end line is written while this sink is still installed, so it reaches this file.
  sink_->End();
  SetEventSink(previous_);
}

std::unique_ptr<TXInstallLog> OpenInstallLog(const TXSetupOptions& Options,
                                             const std::string& SetupVersion) {
  const bool chosen = !Options.LogFile.empty();
  const std::string path = chosen ? Options.LogFile : DefaultInstallLogPath();
  std::error_code ec;
  // A chosen file is neither rotated nor given a folder. The default folder gets mode 0700 only
  // when this call created it.
  if (!chosen) {
    const fs::path folder = fs::path(path).parent_path();
    if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
    RotateInstallLogs(path, kInstallLogsKept);
  }
  // Checked before opening, so only a file this run creates is narrowed to 0600; an existing file
  // keeps its mode.
  const bool existed = fs::exists(path, ec);
  std::ofstream out(path, std::ios::binary | (chosen ? std::ios::app : std::ios::trunc));
  if (!out) {
    std::fprintf(stderr, "Install: the install log %s cannot be written; the run goes on without\n",
                 path.c_str());
    // The caller always gets an object; with no sink, Active() is false and the events go wherever
    // they went before.
    return std::make_unique<TXInstallLog>(nullptr, path);
  }
  if (!existed) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
  auto log =
      std::make_unique<TXInstallLog>(std::make_shared<TXInstallLog::TSink>(std::move(out)), path);
  const std::string program = platform::ExecutablePath();
  std::string version = SetupVersion.empty() ? "" : "setup " + SetupVersion;
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  // The executable's file version is added only when it can be read.
  if (platform::ReadFileVersion(program, &major, &minor, &release, &build))
    version += std::string(version.empty() ? "" : ", ") + "file version " + std::to_string(major) +
               "." + std::to_string(minor) + "." + std::to_string(release) + "." +
               std::to_string(build);
  ReportEvent("start", program + (version.empty() ? "" : " (" + version + ")") + ", process " +
                           std::to_string(platform::CurrentProcessId()) + ", " +
                           ModeName(Options.Mode) + " mode");
  return log;
}

void ReportSetupSettings(const TXInstallWizardEngine& Engine, const TXSetupOptions& Options) {
  // Nothing is built or written when no sink is installed.
  if (!EventSinkActive()) return;
  ReportEvent("settings", "setup version " + Engine.SetupVersion + ", application " + Engine.AppId);
  // The product: its title, its publisher and where its file came from (built in, or a file).
  const TXProduct& product = SetupProduct();
  const std::string file = CurrentProductFile();
  // Language id 9, English in the ids the choices file lists, names the product.
  ReportEvent("settings", "product " + product.TitleFor(9) +
                              (product.Vendor.empty() ? "" : " by " + product.Vendor) + " (" +
                              (file.empty() ? "built in" : file) + ")");
  ReportEvent("settings", "server " + Engine.ServerUrl);
  if (!Options.FromDir.empty())
    ReportEvent("settings", "--from: installing from the offline copy " + Options.FromDir +
                                " (no network)" +
                                (Options.AllowExpired
                                     ? "; --allow-expired: an expired release manifest is accepted"
                                     : ""));
  std::string keys;
  for (const TXSigningPublicKey& key : Engine.TrustedKeys.Keys())
    keys += (keys.empty() ? "" : ", ") + KeyIdText(key.KeyId);
  ReportEvent("settings", "trusted keys " + (keys.empty() ? std::string("none") : keys));
  if (Options.AllowHttp)
    ReportEvent("settings", "--allow-http: packages, search scripts and setups are also "
                            "downloaded over plain http (for development only)");
  if (Options.AllowDowngrade)
    ReportEvent("settings", "--allow-downgrade: a newer installed product may be replaced");
  if (std::string source; PerFileSignaturesAllowed(Options, &source))
    ReportEvent("settings", "files signed one by one are allowed (" + source +
                                "): a setup description without a release manifest is accepted");
  // The window's user chooses Typical or Advanced on its first page (the "page" event tells).
  const std::string typical =
      Options.Mode == TXSetupMode::Silent ? (Engine.Typical ? ", Typical" : ", Advanced") : "";
  ReportEvent("settings", std::string("mode ") + ModeName(Options.Mode) + typical + ", language " +
                              std::to_string(InstallSession().LanguageID) +
                              (Engine.IsRestarted() ? ", restarted by a self-update" : ""));
}

std::string RedactAddresses(const std::string& Text) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t scheme = Text.find("://", at);
    if (scheme == std::string::npos) break;
    // The address starts after the last separator before "://" and ends at the next one.
    size_t start = Text.find_last_of(" \t\"'(<[=,", scheme);
    start = start == std::string::npos || start < at ? at : start + 1;
    size_t end = Text.find_first_of(" \t\"'>)]", scheme);
    if (end == std::string::npos) end = Text.size();
    out.append(Text, at, start - at);
    out += LoggableAddress(Text.substr(start, end - start));
    at = end;
  }
  // A text with no "://" comes back unchanged.
  out.append(Text, at, std::string::npos);
  return out;
}
