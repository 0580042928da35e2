/*
 * Builds an offline copy of what a setup server offers one setup version and proves that the copy
 * reads back. A TWalk makes one pass through the setup versions: Describe posts app and ver,
 * Release fetches and verifies the release manifest, Files fetches every file, and Run then
 * follows "setup_link" to the next, strictly newer setup. The Store flag picks between fetching
 * and writing into the folder, or only verifying over the copy in use. The walk records everything
 * in the TXLayoutResult it was given by reference. MakeOfflineCopy runs a storing walk and then a
 * checking walk over the result, with the copy installed; CheckOfflineCopy runs only the checking
 * walk.
 */
#include "wizard/layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "framework/persistent.h"
#include "framework/services.h"
#include "install/session.h"
#include "net/http.h"
#include "net/params.h"
#include "net/reply.h"
#include "net/source.h"
#include "net/url.h"
#include "persistence/streams.h"
#include "platform/clock.h"
#include "platform/fileversion.h"
#include "wizard/engine.h"
#include "wizard/release.h"

namespace {

namespace fs = std::filesystem;

// The tags whose addresses a description downloads, and the kind a release must list each as.
struct TAddressTag {
  const char* Tag;
  TXReleaseFileKind Kind;
  bool List;  // addresses separated by ";"
};
// "setup_link" and "base_search" each hold one address, while "base_files" and "files" hold
// ";"-separated lists. AddressesOf emits addresses in this table's order.
constexpr TAddressTag kAddressTags[] = {{"setup_link", TXReleaseFileKind::Setup, false},
                                        {"base_search", TXReleaseFileKind::Search, false},
                                        {"base_files", TXReleaseFileKind::Package, true},
                                        {"files", TXReleaseFileKind::Package, true}};

struct TAddress {
  std::string Url, Tag;
  TXReleaseFileKind Kind;
};

// An empty value, or an empty entry in a list, adds nothing. The same address under two tags
// appears twice; Fetch later skips the repeat by file name.
std::vector<TAddress> AddressesOf(const std::string& Description) {
  std::vector<TAddress> out;
  for (const TAddressTag& tag : kAddressTags) {
    const std::string value = ExtractTag(Description, tag.Tag);
    for (const std::string& url :
         tag.List ? SplitList(value) : std::vector<std::string>{value})
      if (!url.empty()) out.push_back({url, tag.Tag, tag.Kind});
  }
  return out;
}

// The address of a file named Name beside Url (in its folder).
std::string Beside(const std::string& Url, const std::string& Name) {
  // The name is percent-encoded before it is joined to the folder of Url, so a listed name with
  // spaces or reserved characters still forms one address.
  return AddressFolder(Url) + PercentEncoded(Name);
}

// True for the readme name, or for any name that starts with the description prefix and ends with
// the description suffix. The copy writes these names itself, so a download may not take them. The
// size check keeps the suffix comparison from starting before the name's first character.
bool IsKeptName(const std::string& Name) {
  const std::string prefix = TXOfflineCopy::kDescriptionPrefix,
                    suffix = TXOfflineCopy::kDescriptionSuffix;
  return Name == TXOfflineCopy::kReadme ||
         (Name.rfind(prefix, 0) == 0 && Name.size() >= suffix.size() &&
          Name.compare(Name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::string SizeText(int64_t Bytes) {
  if (Bytes < 1024) return std::to_string(Bytes) + " bytes";
  const double kib = static_cast<double>(Bytes) / 1024;
  char text[32];
  if (kib < 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", kib);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024);
  return text;
}

// One walk of a release: online it fetches, verifies and stores; over the copy (Store false) it
// verifies what --from will read.
class TWalk {
 public:
  // The release memory is loaded once per walk from AppId. Result, Settings and Report are held by
  // reference, so each must outlive the walk.
  TWalk(const TXLayoutSettings& Settings, const std::function<void(const std::string&)>& Report,
        IQvProgressReceiver* Progress, bool Store, TXLayoutResult& Result)
      : settings_(Settings), report_(Report), progress_(Progress), store_(Store), result_(Result),
        memory_(TXReleaseMemory::Load(Settings.AppId)) {}

  // Each hop describes one version, verifies its release, fetches its files, and then either ends
  // or moves to the offered setup. Any step that fails has already set End and Detail through
  // Fail.
  bool Run() {
    std::string version = settings_.SetupVersion;
    for (int hop = 0;; ++hop) {
      // With kMaxSetupHops at 4, hops 0 to 3 run; a fourth newer setup in a row makes the fifth
      // pass fail here.
      if (hop >= kMaxSetupHops)
        return Fail(TXLayoutEnd::Refused, "the server offered more than " +
                                              std::to_string(kMaxSetupHops) +
                                              " newer setups in a row");
      std::string description;
      if (!Describe(version, &description)) return false;
      std::optional<TXReleaseManifest> release;
      if (!Release(version, description, &release)) return false;
      if (!Files(description, release)) return false;
      const std::string link = ExtractTag(description, "setup_link");
      // No newer setup ends the walk. It succeeds only if the description addressed at least one
      // file; a description that names nothing fails as Unreachable, with the server's "msg"
      // appended when it has one.
      if (link.empty()) {
        if (AddressesOf(description).empty()) {
          const std::string msg = ExtractTag(description, "msg");
          return Fail(TXLayoutEnd::Unreachable,
                      "the server offers nothing to install to a setup " + version +
                          (msg.empty() ? std::string() : ": " + msg));
        }
        return true;
      }
      // The newer setup asks for its own description: the copy holds that one too.
      FileVersion offered;
      // The offered setup program is read from the folder. Files fetched it into the folder on the
      // storing walk, and it is found there again on the checking walk.
      const std::string program = (fs::path(result_.Folder) / AddressFileName(link)).string();
      if (!platform::ReadFileVersion(program, &offered.Major, &offered.Minor, &offered.Release,
                                     &offered.Build))
        return Fail(TXLayoutEnd::Refused,
                    "the offered setup " + AddressFileName(link) + " carries no version");
      // The offered version must be strictly newer. For example, an offer of 5.3 to setup 5.3 is
      // refused, so a server cannot keep the walk circling on one version.
      if (CompareVersions(offered, FileVersion::FromText(version)) <= 0)
        return Fail(TXLayoutEnd::Refused, "the offered setup " + VersionText(offered) +
                                              " is not newer than the setup " + version);
      version = VersionText(offered);
    }
  }

 private:
  // Records the outcome and returns false, so every step can end with "return Fail(...)".
  bool Fail(TXLayoutEnd End, std::string Detail) {
    result_.End = End;
    result_.Detail = std::move(Detail);
    return false;
  }

  // Posts app and ver the same way on both walks, through a registered params service when there
  // is one and a fresh one otherwise. Only the storing walk writes the description and refuses a
  // version it has already stored.
  bool Describe(const std::string& Version, std::string* Description) {
    report_((store_ ? "description for setup " : "checking the description for setup ") +
            Version);
    TXRef<IXHTTPParamsService> service = FindServiceOf<IXHTTPParamsService>();
    if (!service) service = MakeRef<TXHTTPParamsService>();
    TXOwn<TStringList> lines = New<TStringList>();
    service->ClearPostWriter(lines.get())->Add("app", settings_.AppId)->Add("ver", Version);
    TXTaskResult<std::string> reply = TQvHTTP::Post(settings_.ServerUrl, lines.get()).Wait();
    if (!reply) {
      const std::string fault = TQvHTTP::LastFaultText();
      return Fail(TXLayoutEnd::Unreachable, "The setup description could not be fetched from " +
                                                LoggableAddress(settings_.ServerUrl) +
                                                (fault.empty() ? "" : ": " + fault));
    }
    *Description = std::move(*reply);
    if (!store_) return true;
    const std::string name = TXOfflineCopy::DescriptionFileName(Version);
    // The description file name is derived from the version, so finding it among the written files
    // means this version was offered twice.
    if (std::find(result_.Files.begin(), result_.Files.end(), name) != result_.Files.end())
      return Fail(TXLayoutEnd::Refused, "the server offered the setup " + Version + " twice");
    result_.Versions.push_back(Version);
    return Write(name, *Description);
  }

  // The release manifest the description names, verified and checked; none without one.
  bool Release(const std::string& Version, const std::string& Description,
               std::optional<TXReleaseManifest>* Out) {
    const std::string url = ExtractTag(Description, "release");
    // Without a "release" tag, Out stays empty and Files falls back to per-file signatures.
    if (url.empty()) return true;
    const std::string name = AddressFileName(url);
    if (!CheckName(name, url)) return false;
    if (store_) {
      report_("release manifest " + name);
      // The signature is fetched before the manifest. Each is held to its own body limit and
      // stored under its address's file name.
      for (const std::string& file : {url + kSignatureSuffix, url}) {
        TQvRequestOptions options;
        options.BodyLimit = file == url ? static_cast<int64_t>(kMaxManifestBytes)
                                        : kMaxSignatureBytes;
        TQvReply reply = TQvHTTP::Fetch(file, options);
        if (!reply.Body || reply.Status < 200 || reply.Status > 299)
          return Fail(TXLayoutEnd::Unreachable,
                      "The download of " + LoggableAddress(file) + " failed: " +
                          (reply.Body ? "the server answered HTTP status " +
                                            std::to_string(reply.Status)
                                      : reply.Fault));
        if (!Write(AddressFileName(file), reply.Body->ToString())) return false;
      }
    }
    // Verified as the Download page verifies it (and, over the copy, as --from will).
    const TXTrustedKeys keys = memory_.TrustedWith(settings_.TrustedKeys);
    TXManifestDownload manifest = DownloadManifest(url, keys, memory_.Revoked);
    if (!manifest)
      return Fail(manifest.Fault == TXDownloadFault::Transfer ? TXLayoutEnd::Unreachable
                                                              : TXLayoutEnd::Refused,
                  manifest.Failure);
    int64_t now = platform::RealTimeNow().Seconds;
    const TXReleaseManifest& m = manifest.Manifest;
    // Expiry is judged here only on the checking walk, with kClockSkew of grace. With
    // AllowExpired, now is moved back to Expires, so CheckRelease passes the expiry rule and still
    // applies all its other rules.
    if (!store_ && now > m.Expires + kClockSkew) {
      // A copy outlives its manifest: the fix is a new copy or the user's word, not waiting.
      if (!settings_.AllowExpired)
        return Fail(TXLayoutEnd::Expired,
                    "The release was refused: rule \"expiry\": the release manifest \"" + name +
                        "\" of release " + m.Version + " expired on " + UtcTimeText(m.Expires) +
                        " (UTC). Make a new copy with Install --layout, or add --allow-expired "
                        "to install this one.");
      now = m.Expires;  // the expiry alone is passed over
    }
    const std::string refusal =
        CheckRelease(manifest.Manifest, name, settings_.AppId, now, memory_, Version);
    if (!refusal.empty()) return Fail(TXLayoutEnd::Refused, "The release was refused: " + refusal);
    // Each hop overwrites this value, so the result keeps the manifest version of the last setup
    // walked.
    result_.ReleaseVersion = manifest.Manifest.Version;
    *Out = std::move(manifest.Manifest);
    return true;
  }

  // Every file of the release (or, without one, every address of the description).
  bool Files(const std::string& Description, const std::optional<TXReleaseManifest>& Release) {
    const std::vector<TAddress> addresses = AddressesOf(Description);
    if (Release) {
      // The description names only files of the release, each of its kind, as online.
      for (const TAddress& a : addresses) {
        const TXReleaseFile* file = Release->Find(AddressFileName(a.Url));
        if (!file)
          return Fail(TXLayoutEnd::Refused,
                      "The release was refused: rule \"listed file\": the address " +
                          LoggableAddress(a.Url) + " (tag \"" + a.Tag + "\") names the file \"" +
                          AddressFileName(a.Url) +
                          "\", which the release manifest does not list.");
        if (file->Kind != a.Kind)
          return Fail(TXLayoutEnd::Refused,
                      std::string("The release was refused: rule \"file kind\": the file \"") +
                          file->Name + "\" is listed as a " + ReleaseFileKindName(file->Kind) +
                          ", but tag \"" + a.Tag + "\" needs a " + ReleaseFileKindName(a.Kind) +
                          ".");
      }
      const std::string release = ExtractTag(Description, "release");
      for (const TXReleaseFile& file : Release->Files) {
        // A listed file defaults to the manifest's folder. If the description addresses it, that
        // address is used instead, and the last matching address wins.
        std::string url = Beside(release, file.Name);
        for (const TAddress& a : addresses)
          if (AddressFileName(a.Url) == file.Name) url = a.Url;
        if (!Fetch(url, &file)) return false;
      }
      return true;
    }
    if (addresses.empty()) return true;  // a message alone downloads nothing
    // Files that are signed one by one are accepted only when PerFileSignatures is set.
    if (!settings_.PerFileSignatures)
      return Fail(TXLayoutEnd::Refused,
                  "The release was refused: rule \"release\": the setup description names no "
                  "release manifest (tag \"release\"), and this setup installs only files of a "
                  "signed release (files signed one by one only with --per-file-signatures).");
    for (const TAddress& a : addresses)
      if (!Fetch(a.Url, nullptr)) return false;
    return true;
  }

  // One file: listed by the release (Listed) or signed on its own.
  bool Fetch(const std::string& Url, const TXReleaseFile* Listed) {
    // Names are checked first, and then deduplicated within this walk. A file is downloaded at
    // most once per walk, even when several tags or hops name it.
    const std::string name = AddressFileName(Url);
    if (!CheckName(name, Url)) return false;
    if (std::find(done_.begin(), done_.end(), name) != done_.end()) return true;
    done_.push_back(name);
    // A fresh budget per file keeps only one download's data held at a time.
    auto budget = MakeRef<TXDownloadBudget>();  // one file at a time is held
    const TXDownloadOptions options{.Progress = progress_, .Budget = budget.Get()};
    // A listed file is checked against the manifest's size and hash. An unlisted file is checked
    // against its own signature, using only the carried keys.
    TXDownload download = Listed ? DownloadListed(Url, *Listed, options)
                                 : DownloadVerified(Url, settings_.TrustedKeys, options);
    if (!download)
      return Fail(download.Fault == TXDownloadFault::Transfer ? TXLayoutEnd::Unreachable
                                                              : TXLayoutEnd::Refused,
                  download.Failure);
    report_((store_ ? "" : "checked ") + name + " " + SizeText(download.Size));
    if (!store_) return true;
    // A file signed on its own needs its .minisig beside it in the copy, so the storing walk
    // fetches and writes the signature after the file verifies.
    if (!Listed) {
      TQvRequestOptions sigOptions;
      sigOptions.BodyLimit = kMaxSignatureBytes;
      TQvReply signature = TQvHTTP::Fetch(Url + kSignatureSuffix, sigOptions);
      if (!signature.Body || signature.Status < 200 || signature.Status > 299)
        return Fail(TXLayoutEnd::Unreachable, "The download of " +
                                                  LoggableAddress(Url + kSignatureSuffix) +
                                                  " failed: " + signature.Fault);
      if (!Write(name + kSignatureSuffix, signature.Body->ToString())) return false;
    }
    return WriteStream(name, download.Data.get());
  }

  bool CheckName(const std::string& Name, const std::string& Url) {
    // A name passes only if it is a plain file name and not one the copy keeps for itself.
    if (TXOfflineCopy::IsPlainFileName(Name) && !IsKeptName(Name)) return true;
    return Fail(TXLayoutEnd::Refused, "the address " + LoggableAddress(Url) +
                                          " names no file an offline copy can hold (\"" + Name +
                                          "\")");
  }

  // Writes a file of the copy as .NAME.part, renamed once whole.
  template <class TFill>
  bool WriteWith(const std::string& Name, TFill Fill) {
    // The part file is hidden (a leading dot) and sits beside its target. Fill returns the bytes
    // it wrote, or a negative count on failure.
    const fs::path target = fs::path(result_.Folder) / Name;
    const fs::path part = fs::path(result_.Folder) / ("." + Name + ".part");
    int64_t size = 0;
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      // If the part file cannot be opened, Fill never runs, and the failed stream reaches the
      // failure branch below.
      if (out) size = Fill(out);
      out.flush();
      if (!out || size < 0) {
        std::error_code ec;
        // The part file is removed on failure, so a failed layout never leaves a .part behind.
        fs::remove(part, ec);
        return Fail(TXLayoutEnd::WriteFailed,
                    "the file " + target.string() +
                        " of the offline copy cannot be written; check the free space and "
                        "the folder's permissions");
      }
    }
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec)
      return Fail(TXLayoutEnd::WriteFailed,
                  "the file " + target.string() + " cannot be written: " + ec.message());
    // Files and Bytes grow only after the rename succeeds, so they list only files that are whole.
    result_.Files.push_back(Name);
    result_.Bytes += size;
    return true;
  }

  bool Write(const std::string& Name, const std::string& Bytes) {
    return WriteWith(Name, [&](std::ofstream& out) {
      out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
      return static_cast<int64_t>(Bytes.size());
    });
  }

  bool WriteStream(const std::string& Name, TStream* Data) {
    return WriteWith(Name, [&](std::ofstream& out) -> int64_t {
      // The data is copied in 256 KiB pieces. The stream is rewound first because the download may
      // have left it at its end; a negative read fails the write, and a zero read ends it.
      std::vector<char> piece(256 * 1024);
      int64_t total = 0;
      Data->Seek(0, TSeekOrigin::soBeginning);
      for (;;) {
        const int64_t n = Data->Read(piece.data(), static_cast<int64_t>(piece.size()));
        if (n < 0) return -1;
        if (n == 0) return total;
        out.write(piece.data(), static_cast<std::streamsize>(n));
        total += n;
      }
    });
  }

  const TXLayoutSettings& settings_;
  const std::function<void(const std::string&)>& report_;
  IQvProgressReceiver* progress_;
  const bool store_;
  TXLayoutResult& result_;
  TXReleaseMemory memory_;
  std::vector<std::string> done_;  // the files fetched in this walk
};

// Lists the files written so far. The readme is pushed after this text is built, so it does not
// list itself.
std::string ReadmeText(const TXLayoutResult& Result, const TXLayoutSettings& Settings) {
  std::string text =
      "Offline copy of the Tervik Calendar setup\n"
      "=========================================\n\n"
      "Made by the setup " + Settings.SetupVersion + " from " +
      LoggableAddress(Settings.ServerUrl) + " on " +
      UtcTimeText(platform::RealTimeNow().Seconds) + " (UTC)" +
      (Result.ReleaseVersion.empty() ? std::string()
                                     : ", release " + Result.ReleaseVersion) +
      ".\n\n"
      "Install from it without a network (the setup program given the folder):\n\n"
      "    Install --from FOLDER                 the window\n"
      "    Install --silent --from FOLDER        unattended\n\n"
      "Every file is checked as in an online install (the release manifest's signature and\n"
      "expiry, each file's size and hash); a copy with a file changed is refused (exit\n"
      "status 4). An expired release manifest is accepted only with --allow-expired, which\n"
      "the install log records. Copy the whole folder; add nothing to it.\n\n"
      "Files:\n";
  for (const std::string& name : Result.Files) text += "    " + name + "\n";
  return text;
}

}  // namespace

TXLayoutResult MakeOfflineCopy(const TXLayoutSettings& Settings,
                               const std::function<void(const std::string& Line)>& Report,
                               IQvProgressReceiver* Progress) {
  TXLayoutResult result;
  std::error_code ec;
  // absolute reports errors through ec, which is tested only after the trim. For example,
  // "/tmp/copy/" is trimmed to "/tmp/copy", while the root "/" keeps its single character.
  result.Folder = fs::absolute(Settings.Folder, ec).lexically_normal().string();
  if (!result.Folder.empty() && result.Folder.size() > 1 && result.Folder.back() == '/')
    result.Folder.pop_back();
  if (ec) {
    result.End = TXLayoutEnd::BadFolder;
    result.Detail = "the folder " + Settings.Folder + " cannot be used: " + ec.message();
    return result;
  }
  // An existing path that is not a directory, or that has entries, is refused, so files from
  // another release cannot mix in.
  if (fs::exists(result.Folder, ec) &&
      (!fs::is_directory(result.Folder, ec) || !fs::is_empty(result.Folder, ec))) {
    result.End = TXLayoutEnd::BadFolder;
    result.Detail = "the folder " + result.Folder +
                    " is not empty; give a new or empty folder for the offline copy";
    return result;
  }
  fs::create_directories(result.Folder, ec);
  if (ec) {
    result.End = TXLayoutEnd::BadFolder;
    result.Detail = "the folder " + result.Folder + " cannot be made: " + ec.message();
    return result;
  }
  // The storing walk writes straight into result, including its Files, Bytes, Versions and
  // ReleaseVersion.
  if (!TWalk(Settings, Report, Progress, true, result).Run()) return result;

  // The copy as --from reads it, with no network.
  std::string why;
  // The copy is opened the way --from opens it. A copy that cannot be opened counts as a write
  // failure of this layout.
  std::shared_ptr<const TXOfflineCopy> copy = TXOfflineCopy::Open(result.Folder, &why);
  if (!copy) {
    result.End = TXLayoutEnd::WriteFailed;
    result.Detail = why;
    return result;
  }
  // The previous offline copy is saved, this copy is installed for the checking walk, and the
  // previous one is restored before the outcome is judged. The walk runs on a copy of result, so a
  // refusal does not overwrite the stored listing.
  const std::shared_ptr<const TXOfflineCopy> before = OfflineCopy();
  UseOfflineCopy(copy);
  TXLayoutResult check = result;
  const bool checked = TWalk(Settings, Report, nullptr, false, check).Run();
  UseOfflineCopy(before);
  if (!checked) {
    result.End = check.End;
    result.Detail = "the copy does not read back as it was fetched: " + check.Detail;
    return result;
  }
  const std::string readme = ReadmeText(result, Settings);
  // The readme is written directly, without a part file. It is counted in Files and Bytes only
  // after the write succeeds.
  const fs::path path = fs::path(result.Folder) / TXOfflineCopy::kReadme;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(readme.data(), static_cast<std::streamsize>(readme.size()));
  out.flush();
  if (!out) {
    result.End = TXLayoutEnd::WriteFailed;
    result.Detail = "the file " + path.string() + " cannot be written";
    return result;
  }
  result.Files.push_back(TXOfflineCopy::kReadme);
  result.Bytes += static_cast<int64_t>(readme.size());
  return result;
}

TXLayoutResult CheckOfflineCopy(const TXLayoutSettings& Settings,
                                const std::function<void(const std::string& Line)>& Report) {
  TXLayoutResult result;
  std::string why;
  // A copy that cannot be opened is a bad folder here. Files and Bytes stay empty, because a
  // checking walk never writes.
  std::shared_ptr<const TXOfflineCopy> copy = TXOfflineCopy::Open(Settings.Folder, &why);
  if (!copy) {
    result.End = TXLayoutEnd::BadFolder;
    result.Detail = why;
    return result;
  }
  result.Folder = copy->Folder();
  const std::shared_ptr<const TXOfflineCopy> before = OfflineCopy();
  // A copy already in use takes precedence over the one just opened. Either way, the previous
  // state is restored after the walk, and the walk's outcome is read from result.
  UseOfflineCopy(before ? before : copy);
  TWalk(Settings, Report, nullptr, false, result).Run();
  UseOfflineCopy(before);
  return result;
}
