//===- net/source.h - An offline copy of a release as the transport's source -*- C++ -*-===//
//
// An offline copy is a folder that `Install --layout DIR` filled (wizard/layout.h) with what the
// setup server answered and served for one release:
//
//   description-VER.txt   the setup description the server answered a setup of version VER
//                         (the payload of its reply, verbatim; one per setup version asked)
//   NAME                  every file the release serves, under the last segment of its address
//                         (the release manifest, its NAME.minisig, the packages, the version
//                         search, the setup program; files signed one by one with their
//                         NAME.minisig beside them)
//   README.txt            what the copy is and how to install from it (for people; not read)
//
// While a copy is in use (UseOfflineCopy), the transport (net/http.h) opens no connection at
// all: TQvHTTP::Post answers the description for the form's "ver" from the copy, and every GET
// (TQvHTTP::Execute, and so Fetch, DownloadVerified, DownloadManifest and DownloadListed) reads
// the file named by the address's last path segment, percent-decoded (AddressFileName). The
// host and folder of the address do not matter: the copy holds one release, whose names are
// unique. Everything above the transport runs unchanged, so a copy is checked exactly as an
// online release is: the manifest's signature and rules, every file's listed size and hash (or
// its own signature), the setup's version. Nothing in the copy is trusted for being there.
//
// Which description a setup gets: the one of its own version (versions compare part by part,
// "5.4" equals "5.4.0.0"); a setup of a version the copy was not asked for gets the one of the
// highest version recorded (the copy's newest setup's, which names the files).
//
// Names: a file name is taken only when it is a plain name (not empty, no "/", no NUL, not "."
// or "..", not starting with "."), so no address reads outside the folder. A name the copy does
// not hold fails the request ("the offline copy DIR has no file NAME"), never retried.
//
// Threads: UseOfflineCopy is called on the main thread before any transfer starts (start-up;
// the layout's check); OfflineCopy and the copy's methods may be called from any thread (the
// copy is immutable once opened). Ownership: shared; a transfer holds the copy it started with.
// Failure: Open answers null with the reason; nothing throws (but std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TXOfflineCopy {
 public:
  static constexpr const char* kReadme = "README.txt";
  static constexpr const char* kDescriptionPrefix = "description-";
  static constexpr const char* kDescriptionSuffix = ".txt";

  // The copy in Folder, or null with the reason: the folder cannot be read, or it holds no
  // description (it is no offline copy). AllowExpired: its release manifest may be accepted
  // after its expiry (--allow-expired; the Download page logs it and checks every other rule).
  static std::shared_ptr<const TXOfflineCopy> Open(const std::string& Folder, std::string* Why,
                                                   bool AllowExpired = false);

  const std::string& Folder() const { return folder_; }
  bool AllowsExpired() const { return allowExpired_; }
  // The setup versions the copy holds descriptions of, in ascending order.
  std::vector<std::string> Versions() const;

  // The description a setup of Version gets (see above) with the file it came from; false with
  // the reason when it cannot be read.
  bool Description(const std::string& Version, std::string* Text, std::string* File,
                   std::string* Why) const;
  // The path of the file that Url names in the copy; "" with the reason when the name is not a
  // plain file name or the copy does not hold it.
  std::string PathOf(const std::string& Url, std::string* Why) const;

  // The name of the description file of a setup of Version ("description-5.3.txt").
  static std::string DescriptionFileName(const std::string& Version);
  // Whether Name may name a file of the copy (see "Names" above).
  static bool IsPlainFileName(const std::string& Name);
  // -1, 0, 1 as dotted version A is lower than, equal to or higher than B (missing parts 0).
  static int CompareVersionTexts(const std::string& A, const std::string& B);

 private:
  struct TDescription {
    std::string Version, File;
  };
  std::string folder_;
  bool allowExpired_ = false;
  std::vector<TDescription> descriptions_;  // ascending by version
};

// Makes the transport read from Copy instead of the network (null: the network again).
// Process-wide; see "Threads" above.
void UseOfflineCopy(std::shared_ptr<const TXOfflineCopy> Copy);
std::shared_ptr<const TXOfflineCopy> OfflineCopy();
