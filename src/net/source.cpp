/*
 * Serves downloads from a local folder, the offline copy, in place of the network. Open scans the
 * folder once for setup descriptions named by the description prefix, a version and the suffix,
 * and keeps them sorted by version, oldest first; Description and PathOf then answer from that
 * list and the folder. UseOfflineCopy and OfflineCopy share one current copy under a mutex, and
 * the shared_ptr lets a reader keep using a copy after another thread replaces it. ExecuteOffline
 * is the transport's side: it reads the file PathOf finds and feeds it through the same callbacks
 * as a network reply.
 */
#include "net/source.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "framework/eventlog.h"
#include "net/download.h"
#include "net/http.h"
#include "persistence/streams.h"
#include "tasks/future.h"

namespace {

namespace fs = std::filesystem;

std::mutex copyGuard;
std::shared_ptr<const TXOfflineCopy> currentCopy;  // guarded by copyGuard

constexpr size_t kPieceBytes = 256 * 1024;  // read from the copy per piece of a body

bool IsVersionText(const std::string& Text) {
  // Only digits and dots, neither first nor last a dot: "1.2.10" passes, while ".1", "1." and
  // "1.2b" fail.
  return !Text.empty() && Text.find_first_not_of("0123456789.") == std::string::npos &&
         Text.front() != '.' && Text.back() != '.';
}

std::vector<uint64_t> VersionParts(const std::string& Text) {
  std::vector<uint64_t> parts;
  std::istringstream in(Text);
  for (std::string part; std::getline(in, part, '.');) {
    uint64_t value = 0;
    for (char c : part)
      if (c >= '0' && c <= '9' && value < (uint64_t{1} << 40)) value = value * 10 + (c - '0');
    parts.push_back(value);
  }
  return parts;
}

}  // namespace

int TXOfflineCopy::CompareVersionTexts(const std::string& A, const std::string& B) {
  const std::vector<uint64_t> a = VersionParts(A), b = VersionParts(B);
  // Missing parts count as zero, so "2" equals "2.0", and parts compare as numbers, so "1.10" is
  // above "1.9" because 10 > 9.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool TXOfflineCopy::IsPlainFileName(const std::string& Name) {
  // A leading dot also rules out "." and ".." and hidden names; a slash or NUL would make the name
  // a path or cut it short.
  return !Name.empty() && Name != "." && Name != ".." && Name.front() != '.' &&
         Name.find('/') == std::string::npos && Name.find('\0') == std::string::npos;
}

std::string TXOfflineCopy::DescriptionFileName(const std::string& Version) {
  return std::string(kDescriptionPrefix) + Version + kDescriptionSuffix;
}

std::shared_ptr<const TXOfflineCopy> TXOfflineCopy::Open(const std::string& Folder,
                                                         std::string* Why, bool AllowExpired) {
  auto copy = std::make_shared<TXOfflineCopy>();
  copy->allowExpired_ = AllowExpired;
  std::error_code ec;
  // The folder is made absolute and normalized once, so later paths do not depend on the current
  // directory.
  copy->folder_ = fs::absolute(Folder, ec).lexically_normal().string();
  if (ec || !fs::is_directory(copy->folder_, ec)) {
    *Why = "the offline copy " + Folder + " is not a folder that can be read";
    return nullptr;
  }
  const std::string prefix = kDescriptionPrefix, suffix = kDescriptionSuffix;
  // Iteration stops at the first error, which then fails the whole Open rather than giving a
  // partial list.
  for (fs::directory_iterator it(copy->folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test demands at least one character between prefix and suffix, so the version is
    // never empty.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (IsVersionText(version)) copy->descriptions_.push_back({std::move(version), name});
  }
  if (ec) {
    *Why = "the offline copy " + Folder + " cannot be read: " + ec.message();
    return nullptr;
  }
  if (copy->descriptions_.empty()) {
    *Why = "the folder " + Folder +
           " holds no setup description (description-VERSION.txt), so it is no offline copy; "
           "make one with Install --layout " + Folder;
    return nullptr;
  }
  // Sorted oldest first, so back() is the newest; Open refuses an empty list, so back() always
  // exists later.
  std::sort(copy->descriptions_.begin(), copy->descriptions_.end(),
            [](const TDescription& a, const TDescription& b) {
              return CompareVersionTexts(a.Version, b.Version) < 0;
            });
  return copy;
}

std::vector<std::string> TXOfflineCopy::Versions() const {
  std::vector<std::string> out;
  for (const TDescription& d : descriptions_) out.push_back(d.Version);
  return out;
}

bool TXOfflineCopy::Description(const std::string& Version, std::string* Text, std::string* File,
                                std::string* Why) const {
  // The newest description is the fallback when no version compares equal; among versions that
  // compare equal, such as "1" and "1.0", the later one in sorted order wins.
  const TDescription* chosen = &descriptions_.back();
  for (const TDescription& d : descriptions_)
    if (CompareVersionTexts(d.Version, Version) == 0) chosen = &d;
  *File = (fs::path(folder_) / chosen->File).string();
  std::ifstream in(*File, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    *Why = "the setup description " + *File + " of the offline copy cannot be read";
    return false;
  }
  *Text = text.str();
  return true;
}

std::string TXOfflineCopy::PathOf(const std::string& Url, std::string* Why) const {
  // Only the single name AddressFileName gives is looked up, directly in the folder, never in a
  // subfolder.
  const std::string name = AddressFileName(Url);
  if (!IsPlainFileName(name)) {
    *Why = "the address " + LoggableAddress(Url) + " names no file an offline copy can hold";
    return "";
  }
  const fs::path path = fs::path(folder_) / name;
  std::error_code ec;
  // Folders and absent entries are both reported as a missing file.
  if (!fs::is_regular_file(path, ec)) {
    *Why = "the offline copy " + folder_ + " has no file \"" + name + "\"";
    return "";
  }
  return path.string();
}

void UseOfflineCopy(std::shared_ptr<const TXOfflineCopy> Copy) {
  std::lock_guard lock(copyGuard);
  // The old copy lives on for any caller still holding it; a null Copy makes OfflineCopy answer
  // null.
  currentCopy = std::move(Copy);
}

std::shared_ptr<const TXOfflineCopy> OfflineCopy() {
  std::lock_guard lock(copyGuard);
  return currentCopy;
}

// The transport's GET from an offline copy: the same callbacks, in the same order, as a reply
// of the network (OnBodyStart, then Sink or Body with OnData, and the progress), status 200, or
// 206 from RangeFrom when the file is longer than that.
bool TQvHTTP::ExecuteOffline(const TXOfflineCopy& Copy, const std::string& Url,
                             TMemoryStream* Body) {
  std::string why;
  const std::string path = Copy.PathOf(Url, &why);
  if (path.empty()) {
    faultText_ = why;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(path, ec));
  if (!in || ec) {
    faultText_ = "the file " + path + " of the offline copy cannot be read";
    return false;
  }
  // A range start outside 1..size-1 is ignored and the whole file sent with 200: size 1000 and
  // RangeFrom 400 give start 400, length 600 and 206, while RangeFrom 1000 gives start 0 and 200.
  const int64_t start = RangeFrom > 0 && RangeFrom < size ? RangeFrom : 0;
  const int64_t length = size - start;
  offlineStatus_ = start > 0 ? 206 : 200;
  // A positive per-request limit replaces BodyLimit(); the check runs before any callback, as a
  // network reply's announced length would be checked.
  const int64_t limit = RequestBodyLimit > 0 ? RequestBodyLimit : BodyLimit();
  if (length > limit) {
    OverLimit = true;
    faultText_ = "the announced body of " + std::to_string(length) +
                 " bytes exceeds the limit of " + std::to_string(limit);
    return false;
  }
  // OnBodyStart is called only in sink mode, and a false answer stops before any byte is read.
  if (Sink && OnBodyStart && !OnBodyStart(offlineStatus_, start, size, &why)) {
    faultText_ = why;
    return false;
  }
  if (!Sink && Body) Body->Reserve(length);
  in.seekg(start);
  std::vector<char> piece(kPieceBytes);
  // Cancellation and program end are checked before each piece, so a stop takes effect within one
  // read of at most kPieceBytes.
  while (Received < length) {
    if (Cancel && Cancel->load(std::memory_order_relaxed)) {
      Cancelled = true;
      faultText_ = "the transfer was cancelled";
      return false;
    }
    if (QvFuture::AbortRequested()) {
      faultText_ = "the program is ending";
      return false;
    }
    in.read(piece.data(), static_cast<std::streamsize>(
                              std::min<int64_t>(kPieceBytes, length - Received)));
    const auto n = static_cast<size_t>(in.gcount());
    // Nothing read means the file is shorter than file_size said; a short nonzero read is passed
    // on and the loop reads again.
    if (n == 0) {
      faultText_ = "the file " + path + " of the offline copy ended early";
      return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(piece.data());
    if (Sink) {
      why.clear();
      if (!Sink(data, n, &why)) {
        faultText_ = why;
        return false;
      }
    } else if (Body) {
      if (Body->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
        faultText_ = "the body cannot be stored: " + Body->LastErrorText();
        return false;
      }
      // OnData gets the bytes just stored inside Body, found by stepping back n from the position
      // after the write.
      if (OnData) OnData(Body->Memory() + Body->Position() - static_cast<int64_t>(n), n, false);
    }
    Received += static_cast<int64_t>(n);
    // Progress is reported with the body's total length and the bytes received so far, after each
    // piece.
    ReceiveData(length, Received);
  }
  ReportEvent("request", "offline copy: " + LoggableAddress(Url) + " read from " + path);
  return true;
}
