// xpack release: the signed manifest of a release (net/manifest.h), and its re-signing.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "commands.h"
#include "entries.h"
#include "net/patch.h"
#include "platform/mapping.h"
#include "framework/errors.h"
#include "framework/strutil.h"
#include "install/script.h"
#include "net/manifest.h"
#include "net/signature.h"
#include "package.h"
#include "persistence/streams.h"
#include "platform/files.h"
#include "platform/fileversion.h"

namespace xpack {

// Release prints this help text. It describes both forms the command accepts: a fresh release
// built from FILE arguments, and --resign of an existing manifest. Release below tells the two
// apart only by whether --resign was given.
const char kReleaseUsage[] =
    "  xpack release -s SECRET --product ID --version V [--expires 30d] [--sequence N]\n"
    "                [--setup-version V] [--search FILE] [--next-key PUBLIC]...\n"
    "                [--revoke KEYID]... -o DIR/NAME FILE...\n"
    "  xpack release -s SECRET --resign OLD [--expires 30d] [--sequence N]\n"
    "                [--next-key PUBLIC]... [--revoke KEYID]... -o DIR/NAME\n"
    "      writes the manifest of a release to DIR/NAME and its signature to DIR/NAME.minisig\n"
    "      (prehashed, minisign's format, \"file:NAME\" in the trusted comment, so that\n"
    "      minisign -Vm NAME -p PUBLIC verifies it). The manifest is JSON: for every FILE (an\n"
    "      install package, or a setup program: an executable with a version note) and the\n"
    "      version search of --search, the name it is served under (its file name), its kind,\n"
    "      its version (a package's application Version, a setup program's version note), its\n"
    "      size and its BLAKE2b-512; the product ID (the setup's application id), the release\n"
    "      version V, the version of the setup program published with it (that of a listed\n"
    "      setup program, else --setup-version), a sequence number (N, by default the seconds\n"
    "      since the epoch: it must grow with every manifest of the product), when it was made\n"
    "      and when it expires (--expires: Nd days, Nh hours, or a date YYYY-MM-DDTHH:MM:SSZ;\n"
    "      30 days by default; a date in the past writes a release that setups refuse as\n"
    "      expired, made a second before it expires). --next-key names a public key that setups\n"
    "      trust from this release on; --revoke a key id (the 16 hex digits minisign prints for a\n"
    "      key) that they no longer trust, even when they carry it. A setup refuses every file\n"
    "      the manifest does not list, an expired manifest, and one whose sequence is lower\n"
    "      than one it accepted.\n"
    "      --resign OLD signs the files of the manifest OLD again, with a new sequence and\n"
    "      expiry (before OLD expires; the files are not read again)\n"
    "      Updates: for every package the manifest also lists its stored files (name, size,\n"
    "      BLAKE2b-512, offset and stored length) and writes its skeleton, the package's bytes\n"
    "      outside them, to DIR/PACKAGE.skel (publish it beside the manifest). A FILE made by\n"
    "      xpack delta is listed as a patch file by the version it applies to, with each of its\n"
    "      patches; publish it beside the manifest too\n";

namespace {

// Thirty days in seconds (30 × 86400 = 2,592,000). It is used when --expires is absent.
constexpr int64_t kDefaultExpiry = 30 * 86400;

// Reads at most limit + 1 bytes in one read and shrinks the text to the count actually read. A
// file longer than limit therefore yields limit + 1 bytes rather than an error, and a short file
// is not an error either.
bool ReadText(const std::string& path, std::string* text, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(limit + 1, '\0');
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<size_t>(in.gcount()));
  // Hitting end of file sets eof and fail but not bad, so a file shorter than the buffer still
  // counts as read; only a stream error returns false.
  return !in.bad();
}

// The application Version of a package's first application ("" without one); false when the
// file is no install package.
bool PackageVersion(const std::string& path, std::string* version, std::string* why) {
  auto source = New<TFileStream>();
  if (!source->Open(path, TFileMode::fmOpenRead, platform::FileShare::DenyWrite)) {
    *why = source->LastErrorText();
    return false;
  }
  auto script = New<TXInstall>();
  auto filer = New<TXDumpFiler>();
  filer->Prepare(script.get(), 0, {});
  // Clears the error state first, so the code GetErrorCode reports after a failed load belongs to
  // this load and not to an earlier one.
  ClearError();
  if (!filer->LoadByMode(source.get())) {
    *why = "not an install package (error " + std::to_string(GetErrorCode()) + ")";
    return false;
  }
  version->clear();
  // Only the first application item's Version counts, with surrounding blanks trimmed. A package
  // with no application items yields an empty version and still returns true.
  if (script->AppItems->Count() > 0) *version = std::string(Trim(script->AppItems->Items(0)->Version));
  return true;
}

// Nd, Nh or a date: the expiry's seconds since the epoch.
std::optional<int64_t> ParseExpiry(const std::string& text, int64_t now) {
  // The date form is tried first; otherwise the last character is the unit and the rest the count.
  // For example, "30d" gives now + 2,592,000 and "2h" gives now + 7,200.
  if (std::optional<int64_t> date = ParseUtcTimeText(text)) return date;
  // A single character leaves no digits in front of the unit.
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  std::optional<int64_t> n = ParseInt64(text.substr(0, text.size() - 1));
  // Counts of zero or less, or above 87,600, are refused for both units. So "0d" and "87601h"
  // fail, while "87600h" is accepted.
  if (!n || *n <= 0 || *n > 3650 * 24) return std::nullopt;
  if (unit == 'd') return now + *n * 86400;
  if (unit == 'h') return now + *n * 3600;
  return std::nullopt;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "xpack: release: %s\n", text.c_str());
  return kExitFailure;
}

}  // namespace

// Parses the options, then fills the manifest either from OLD or from the listed files. It then
// sets expiry, next keys and revocations, formats the manifest and parses it back, and signs its
// BLAKE2b hash. It writes the manifest and then its .minisig, returning kExitOk or a failure code.
int Release(const TArgs& args) {
  std::string secretPath, product, version, expires, setupVersion, output, resign, search;
  std::optional<uint64_t> sequence;
  std::vector<std::string> nextKeys, revoked, files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option given as the last argument has no value, so it falls through to the unknown-option
    // branch below and is reported there.
    const bool hasValue = i + 1 < args.size();
    if (a == "-s" && hasValue) {
      secretPath = args[++i];
    } else if (a == "--product" && hasValue) {
      product = args[++i];
    } else if (a == "--version" && hasValue) {
      version = args[++i];
    } else if (a == "--expires" && hasValue) {
      expires = args[++i];
    } else if (a == "--sequence" && hasValue) {
      std::optional<int64_t> n = ParseInt64(args[++i]);
      if (!n || *n < 0) return UsageError("release", "--sequence needs a whole number from 0 up");
      sequence = static_cast<uint64_t>(*n);
    } else if (a == "--setup-version" && hasValue) {
      setupVersion = args[++i];
    } else if (a == "--search" && hasValue) {
      search = args[++i];
    } else if (a == "--next-key" && hasValue) {
      nextKeys.push_back(args[++i]);
    } else if (a == "--revoke" && hasValue) {
      revoked.push_back(args[++i]);
    } else if (a == "-o" && hasValue) {
      output = args[++i];
    } else if (a == "--resign" && hasValue) {
      resign = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return UnknownOption("release", a,
                           {"-s", "--product", "--version", "--expires", "--sequence",
                            "--setup-version", "--search", "--next-key", "--revoke", "-o",
                            "--resign"});
    } else {
      files.push_back(a);
    }
  }
  if (secretPath.empty()) return UsageError("release", "-s SECRET is needed");
  if (output.empty()) return UsageError("release", "-o DIR/NAME is needed");
  // A fresh release needs a product, a version and at least one FILE or --search. A re-signing
  // takes all of these from OLD, so giving any of them with --resign is refused.
  if (resign.empty()) {
    if (product.empty() || version.empty())
      return UsageError("release", "--product ID and --version V are needed");
    if (files.empty() && search.empty()) return UsageError("release", "no FILE to list");
  } else if (!product.empty() || !version.empty() || !setupVersion.empty() || !search.empty() ||
             !files.empty()) {
    return UsageError("release", "--resign takes the product, versions and files of OLD");
  }

  // The secret key.
  TXSigningSecretKey key;
  {
    std::string text, error;
    // Reads at most 4096 bytes. When the failure leaves errno at zero, EIO is reported instead.
    if (!ReadText(secretPath, &text, 4096))
      return Fail(secretPath + " cannot be read: " + std::strerror(errno ? errno : EIO));
    const bool parsed = ParseSecretKey(text, &key, &error);
    // The key text is wiped whether or not it parsed, and only then is a parse error returned.
    sodium_memzero(text.data(), text.size());
    if (!parsed) return Fail(secretPath + ": " + error);
  }

  // One clock reading serves as the default sequence, the Made time, the base of --expires and the
  // signature's trusted timestamp.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  TXReleaseManifest manifest;
  if (!resign.empty()) {
    std::string text, error;
    if (!ReadText(resign, &text, kMaxManifestBytes))
      return Fail(resign + " cannot be read: " + std::strerror(errno ? errno : EIO));
    if (!ParseReleaseManifest(text, &manifest, &error)) return Fail(resign + ": " + error);
    const uint64_t old = manifest.Sequence;
    // A chosen sequence must be strictly above OLD's, because setups refuse a manifest whose
    // sequence is lower than one they accepted.
    if (sequence && *sequence <= old)
      return Fail("the sequence " + std::to_string(*sequence) + " is not above " + resign +
                  "'s " + std::to_string(old) + ": setups that accepted it would refuse it");
    // By default the sequence is the later of now and OLD + 1. For example, OLD 1700000000 with
    // the clock at 1699999000 gives 1700000001, so the sequence still grows.
    manifest.Sequence = sequence ? *sequence : std::max<uint64_t>(static_cast<uint64_t>(now), old + 1);
  } else {
    manifest.Product = product;
    manifest.Version = version;
    manifest.Sequence = sequence ? *sequence : static_cast<uint64_t>(now);
    std::vector<std::string> deltas;
    // Returns an error text, or "" on success. A patch file is recognised by its magic and only
    // queued in deltas, because matching it needs the entries of every listed package to be in
    // place first.
    auto add = [&](const std::string& path, bool isSearch) -> std::string {
      if (!isSearch) {
        std::ifstream probe(path, std::ios::binary);
        char magic[kDeltaMagicSize] = {};
        probe.read(magic, sizeof magic);
        // A file shorter than the magic, or one that cannot be opened, reads fewer bytes. It falls
        // through to the other probes, where HashFile reports an unreadable file.
        if (probe.gcount() == static_cast<std::streamsize>(sizeof magic) &&
            std::string_view(magic, sizeof magic) == std::string_view(kDeltaMagic, kDeltaMagicSize)) {
          deltas.push_back(path);
          return "";
        }
      }
      TXReleaseFile file;
      file.Name = std::filesystem::path(path).filename().string();
      // Files are identified by file name alone, so two paths ending in the same name are refused
      // even when they sit in different folders.
      if (manifest.Find(file.Name)) return "two files are named " + file.Name;
      // Cleared so that a HashFile failure which sets no errno reports EIO rather than a stale
      // error.
      errno = 0;
      if (!HashFile(path, &file.Hash, &file.Size))
        return path + " cannot be read: " + std::strerror(errno ? errno : EIO);
      uint32_t major = 0, minor = 0, release = 0, build = 0;
      std::string why;
      // The kind is chosen in order: the --search file, then any file with a version note (a setup
      // program), then an install package, else an error.
      if (isSearch) {
        file.Kind = TXReleaseFileKind::Search;
      } else if (platform::ReadFileVersion(path, &major, &minor, &release, &build)) {
        file.Kind = TXReleaseFileKind::Setup;
        file.Version = FileVersion{major, minor, release, build}.ToText();
        // The first listed setup program must match --setup-version if one was given. Its version
        // then becomes setupVersion, so a second setup program with another version is refused.
        if (!setupVersion.empty() && setupVersion != file.Version)
          return "--setup-version " + setupVersion + " is not the version " + file.Version +
                 " of the listed setup program " + path;
        setupVersion = file.Version;
      } else if (!PackageVersion(path, &file.Version, &why)) {
        return path + " is neither an install package nor a setup program: " + why;
      } else {
        // What an update may take piece by piece: the stored files and the skeleton.
        std::vector<TPackageEntry> entries;
        if (!ListPackageEntries(path, &entries, nullptr, &why)) return path + ": " + why;
        file.Skeleton = file.Name + ".skel";
        // The skeleton goes beside the output. For example, -o out/rel.json with app.pkg writes
        // out/app.pkg.skel.
        const std::string skeletonPath =
            (std::filesystem::path(output).parent_path() / file.Skeleton).string();
        if (!WriteSkeleton(path, entries, skeletonPath, &file.SkeletonSize, &file.SkeletonHash, &why))
          return why;
        // Each stored file is listed under its package's name with its offset and stored length,
        // as written by ListPackageEntries.
        for (const TPackageEntry& e : entries)
          manifest.Entries.push_back(
              {file.Name, e.Name, e.Size, e.Hash, e.Ref.Offset, e.Ref.Stored});
      }
      manifest.Files.push_back(std::move(file));
      return "";
    };
    // A patch file applies to the listed package that holds every file it makes.
    auto addDelta = [&](const std::string& path) -> std::string {
      platform::TXFileView view;
      platform::FileError error;
      if (!view.Open(path, &error)) return path + " cannot be read: " + error.Message;
      TXDeltaIndex index;
      std::string why;
      // The whole mapped file is handed to ReadDeltaIndex together with its size.
      const std::string_view bytes(reinterpret_cast<const char*>(view.Data()), view.Size());
      if (!ReadDeltaIndex(bytes, static_cast<int64_t>(view.Size()), &index, &why))
        return path + ": " + why;
      TXReleasePatch patch;
      patch.Name = std::filesystem::path(path).filename().string();
      patch.From = index.From;
      // A patch's name must differ from every listed file and every patch already added.
      if (manifest.Find(patch.Name) || manifest.FindPatch(patch.Name))
        return "two files are named " + patch.Name;
      // The patch is given to the first listed package that has, for every record, an entry with
      // the record's name and new hash. A patch with no records therefore matches the first listed
      // package.
      for (const TXReleaseFile& f : manifest.Files) {
        if (f.Kind != TXReleaseFileKind::Package) continue;
        bool all = true;
        for (const TXDeltaRecord& r : index.Records) {
          bool found = false;
          for (const TXReleaseEntry& e : manifest.Entries)
            found = found || (e.Package == f.Name && e.Name == r.Name && e.Hash == r.NewHash);
          all = all && found;
        }
        if (all) {
          patch.Package = f.Name;
          break;
        }
      }
      if (patch.Package.empty())
        return path + " makes files that no listed package holds (made from other packages?)";
      // Hashes the patch file itself, for the Patches list; its records become PatchEntries below.
      if (!HashFile(path, &patch.Hash, &patch.Size)) return path + " cannot be read";
      for (const TXDeltaRecord& r : index.Records)
        manifest.PatchEntries.push_back(
            {patch.Name, r.Name, r.OldHash, r.NewHash, r.NewSize, r.Offset, r.Stored});
      manifest.Patches.push_back(std::move(patch));
      return "";
    };
    // The order matters: files first, then the search file, then the queued patch files, so that
    // addDelta sees every package's entries.
    for (const std::string& path : files)
      if (std::string problem = add(path, false); !problem.empty()) return Fail(problem);
    if (!search.empty())
      if (std::string problem = add(search, true); !problem.empty()) return Fail(problem);
    for (const std::string& path : deltas)
      if (std::string problem = addDelta(path); !problem.empty()) return Fail(problem);
    // Either a listed setup program or --setup-version must supply the setup version.
    if (setupVersion.empty())
      return Fail("no setup program is listed: --setup-version V names the setup published with "
                  "the release");
    manifest.SetupVersion = setupVersion;
  }
  std::optional<int64_t> until = expires.empty() ? now + kDefaultExpiry : ParseExpiry(expires, now);
  if (!until) return UsageError("release", "--expires needs Nd, Nh or YYYY-MM-DDTHH:MM:SSZ");
  manifest.Made = now;
  manifest.Expires = *until;
  // For an expiry at or before now, Made is moved to one second before expiry. For example, an
  // expiry of now − 100 gives Made = now − 101, so Made still precedes Expires.
  if (*until <= now) {
    // Setups refuse it: for trying that refusal. It is made just before it expires.
    std::fprintf(stderr, "xpack: release: warning: the release expired on %s: setups refuse it\n",
                 UtcTimeText(*until).c_str());
    manifest.Made = *until - 1;
  }
  // Next keys are read with the same 4096-byte limit. A key whose id is already listed is skipped,
  // so repeating --next-key adds it only once.
  for (const std::string& path : nextKeys) {
    std::string text, error;
    TXSigningPublicKey next;
    if (!ReadText(path, &text, 4096) || !ParsePublicKey(text, &next, &error))
      return Fail("--next-key " + path + " is not a public key file" +
                  (error.empty() ? "" : ": " + error));
    bool known = false;
    for (const TXSigningPublicKey& k : manifest.NextKeys) known = known || k.KeyId == next.KeyId;
    if (!known) manifest.NextKeys.push_back(next);
  }
  for (const std::string& text : revoked) {
    std::optional<TXKeyId> id = ParseKeyIdText(text);
    if (!id) return UsageError("release", "--revoke needs a key id of 16 hex digits, not \"" + text + "\"");
    // The signing key cannot revoke itself. Other ids are appended as given, duplicates included.
    if (*id == key.KeyId) return Fail("the key " + text + " that signs this release cannot be revoked by it");
    manifest.RevokedKeys.push_back(*id);
  }

  std::string text;
  try {
    // Formatting can throw; the exception's text is reported rather than escaping Release.
    text = FormatReleaseManifest(manifest);
  } catch (const std::exception& e) {
    return Fail(std::string("the manifest cannot be written: ") + e.what());
  }
  std::string error;
  TXReleaseManifest check;
  // The formatted text must pass the same parser that reads OLD for --resign; otherwise nothing is
  // written.
  if (!ParseReleaseManifest(text, &check, &error)) return Fail("the manifest is refused: " + error);

  // The signature is prehashed: it covers the BLAKE2b hash of the text. The trusted comment
  // carries the timestamp and the output's file name, so the manifest verifies under that name.
  const std::string name = std::filesystem::path(output).filename().string();
  TXFileHash hash;
  hash.Update(text.data(), text.size());
  const std::string trusted = "timestamp:" + std::to_string(now) + "\tfile:" + name + "\thashed";
  const TXSignature signature =
      SignFileHash(key, hash.Final(), trusted, "signature from xpack secret key " + KeyIdText(key.KeyId));
  platform::FileError writeError;
  // The manifest is written before its signature, each file replaced atomically and given mode
  // 0644.
  if (!platform::WriteFileAtomic(output, text, 0644, &writeError) ||
      !platform::WriteFileAtomic(output + ".minisig", FormatSignature(signature), 0644, &writeError))
    return Fail(output + ": " + writeError.Message);
  // The printed count covers listed files only, not patches.
  std::printf("release %s %s, sequence %llu, expires %s, %zu files, signed by key %s\n",
              manifest.Product.c_str(), manifest.Version.c_str(),
              static_cast<unsigned long long>(manifest.Sequence), UtcTimeText(manifest.Expires).c_str(),
              manifest.Files.size(), KeyIdText(key.KeyId).c_str());
  return kExitOk;
}

}  // namespace xpack
