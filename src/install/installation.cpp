/*
 * Decides how one installation of a loaded script goes and returns the result as a value.
 * FindProductDowngrade reads each application's uninstall entries under both registry roots and
 * compares their DisplayVersion with the offered version. CarryOutInstallation calls it before
 * anything changes, lets the policy stop or continue, then runs the script and maps the run's
 * report onto a TXInstallEnd. PrepareInstallation stands apart: it recovers an interrupted run for
 * the script's product keys and logs each recovery line. TXInstallOutcome::Text turns the end back
 * into a message for the user.
 */
#include "install/installation.h"

#include <string_view>

#include "framework/eventlog.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "install/items.h"
#include "install/uninstall.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"

int CompareVersions(const FileVersion& A, const FileVersion& B) {
  const uint32_t a[] = {A.Major, A.Minor, A.Release, A.Build};
  const uint32_t b[] = {B.Major, B.Minor, B.Release, B.Build};
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

namespace {

// A word of the current language, or its English text when the table lacks it.
std::string WordOr(uint32_t Id, const char* English) {
  std::string text = LgWord(Id);
  // An empty word from the language table counts as missing, so the English text is used instead.
  return text.empty() ? English : text;
}

constexpr uint32_t kWordDowngrade = 0x86007E30;          // product, installed, offered version
constexpr uint32_t kWordDowngradeQuestion = 0x86007E31;  // after the text, in the question

}  // namespace

std::string TXProductDowngrade::Text() const {
  // The three fields fill the three %s places in order: product, installed version, offered
  // version.
  return FormatText(WordOr(kWordDowngrade, "%s %s is installed, newer than the version %s this "
                                           "setup installs."),
                    {Product, Installed, Offered});
}

std::string TXProductDowngrade::Question() const {
  // A blank line separates the explanation from the question in the message box.
  return Text() + "\r\n\r\n" +
         WordOr(kWordDowngradeQuestion, "Replace it with the older version?");
}

std::optional<TXProductDowngrade> FindProductDowngrade(const TXInstall& Script,
                                                       const std::string& ReleaseVersion) {
  const platform::HKEY roots[] = {platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE};
  std::vector<std::string> keys[2];
  // Both lists are read once, before the loop, so every application is matched against the same
  // snapshot of entries.
  for (int r = 0; r < 2; ++r) keys[r] = ListUninstallKeys(roots[r]);
  for (int i = 0; i < Script.AppItems->Count(); ++i) {
    const TXUIAppItem& app = *Script.AppItems->Items(i);
    // A non-empty ReleaseVersion replaces each application's own Version as the offered version.
    const std::string& version = ReleaseVersion.empty() ? app.Version : ReleaseVersion;
    const FileVersion offered = FileVersion::FromText(version);
    // Applications without a log title or with a blank version are skipped, even though their
    // version has already been parsed above.
    if (app.LogTitle.empty() || Trim(version).empty()) continue;
    const std::string prefix = app.LogTitle + "_i";
    for (int r = 0; r < 2; ++r) {
      for (const std::string& key : keys[r]) {
        // An entry belongs to the application when its name matches LogTitle under SameText, or is
        // LogTitle plus "_i" plus one or more digits. With LogTitle "Cal", "Cal_i2" matches, but
        // "Cal_i" (nothing after the prefix) and "Cal_ix" do not.
        const bool ours =
            SameText(key, app.LogTitle) ||
            (key.size() > prefix.size() &&
             SameText(std::string_view(key).substr(0, prefix.size()), prefix) &&
             AllDigits(std::string_view(key).substr(prefix.size())));
        if (!ours) continue;
        std::string installed;
        try {
          // A fresh read-only registry object is made for each entry. An entry that cannot be
          // opened or read is passed over, so it never blocks the search.
          TQvRegistry registry(platform::RegAccess::Read);
          registry.RootKey = roots[r];
          if (!registry.OpenKeyReadOnly(std::string(kUninstallKey) + "\\" + key)) continue;
          installed = registry.ReadStringDef("DisplayVersion", "");
        } catch (...) {
          continue;  // an entry that cannot be read tells nothing
        }
        if (Trim(installed).empty()) continue;
        // Only a strictly newer installed version counts, so an equal version returns 0 and is no
        // downgrade. The first match wins: applications in order, and for each one the current
        // user's entries before the machine's.
        if (CompareVersions(FileVersion::FromText(installed), offered) > 0)
          return TXProductDowngrade{app.Title.empty() ? app.LogTitle : app.Title,
                                    std::string(Trim(installed)), std::string(Trim(version))};
      }
    }
  }
  return std::nullopt;
}

std::string TXInstallOutcome::Text() const {
  switch (End) {
    case TXInstallEnd::Installed:
      return {};
    case TXInstallEnd::DowngradeDeclined:
      // When a downgrade was recorded, its text comes before the word saying that nothing was
      // installed.
      return (Downgrade ? Downgrade->Text() + " " : std::string()) + LgWord(installword::NothingInstalled);
    case TXInstallEnd::AppRunning:
    case TXInstallEnd::Stopped:
    case TXInstallEnd::Failed:
      break;
  }
  // AppRunning, Stopped and Failed all take their text from the run's report.
  return RunFailureText(Report);
}

TXRecoveryReport PrepareInstallation(const TXInstall& Script, TXRecoverMode Mode,
                                     const TXProgressCallback& Progress) {
  TXRecoveryReport recovered = RecoverInterrupted(ProductKeys(Script), Mode, Progress);
  // Every recovery line goes to the event log before the report is handed back.
  for (const std::string& line : recovered.Lines) ReportEvent("recovery", line);
  return recovered;
}

TXInstallOutcome CarryOutInstallation(TXInstall& Script, const TXInstallPolicy& Policy,
                                      const TXProgressCallback& Progress) {
  TXInstallOutcome outcome;
  // The check runs before RunInstall, so a declined downgrade leaves the system untouched.
  outcome.Downgrade = FindProductDowngrade(Script, Policy.ReleaseVersion);
  if (outcome.Downgrade) {
    // Allow goes on and Refuse declines; Ask replaces this value with the user's answer.
    bool go = Policy.Downgrade == TXDowngradePolicy::Allow;
    if (Policy.Downgrade == TXDowngradePolicy::Ask)
      go = MessageBox(outcome.Downgrade->Question(), "", kIconWarning, TXCmdYesNo::StaticClass(),
                      kTagNo) == kTagYes;
    // The decision is logged either way, with the downgrade's own text first.
    ReportEvent("downgrade", outcome.Downgrade->Text() + (go ? " Replaced with the older version"
                                                             : " The older version is not installed"));
    if (!go) {
      // The report stays default-constructed here, because no run took place.
      outcome.End = TXInstallEnd::DowngradeDeclined;
      return outcome;
    }
  }
  const bool done = RunInstall(Script, Progress, Policy.Run, &outcome.Report);
  // AppRunning and Stopped come from the report whatever RunInstall returned; for any other end,
  // the returned flag alone decides between Installed and Failed.
  switch (outcome.Report.End) {
    case TXRunEnd::AppRunning:
      outcome.End = TXInstallEnd::AppRunning;
      break;
    case TXRunEnd::Stopped:
      outcome.End = TXInstallEnd::Stopped;
      break;
    default:
      outcome.End = done ? TXInstallEnd::Installed : TXInstallEnd::Failed;
      break;
  }
  return outcome;
}
