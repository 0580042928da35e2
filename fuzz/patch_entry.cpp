/*
 * Reads one fuzz input as a delta file. Its head must write back to the same bytes through
 * WriteDeltaIndex, and every record's frame must lie inside the file after the head. Up to
 * kPatchesTried records are then applied to OldFile, a fixed 64 KiB buffer, with a sink that
 * counts the bytes ApplyPatch hands out; the count may never exceed the record's listed size,
 * clamped to kMaxOutput.
 */
#include "patch_entry.h"

#include <algorithm>
#include <string_view>

#include "net/patch.h"

namespace {

// Caps the listed size handed to ApplyPatch at 1 MiB, so one input cannot ask for an unbounded
// output.
constexpr int64_t kMaxOutput = int64_t{1} << 20;  // what one input may make
constexpr size_t kPatchesTried = 4;

// The old file every patch is applied to: fixed bytes with some structure, so frames that refer
// to the prefix find something to copy.
const std::string& OldFile() {
  static const std::string old = [] {
    std::string s(64 * 1024, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < s.size(); ++i) {
      x = x * 1103515245u + 12345u;
      // Each 512-byte block is 256 bytes from the top byte of x followed by 256 letters cycling
      // from a to z; e.g. index 300 holds 'a' + 300 % 26 = 'o'.
      s[i] = static_cast<char>(i % 512 < 256 ? (x >> 24) : 'a' + i % 26);
    }
    return s;
  }();
  return old;
}

}  // namespace

std::string FuzzPatchInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TXDeltaIndex index;
  std::string why;
  if (!ReadDeltaIndex(bytes, static_cast<int64_t>(size), &index, &why))
    return why.empty() ? "refused without a reason" : "";
  const size_t head = DeltaIndexSize(index);
  if (head > size) return "a head longer than the file was read";
  // The head is the first DeltaIndexSize bytes, and writing the parsed index must reproduce
  // exactly those bytes.
  if (bytes.substr(0, head) != WriteDeltaIndex(index)) return "a head changed in its round trip";
  for (const TXDeltaRecord& r : index.Records) {
    if (r.Name.empty() || r.Name.size() > kMaxDeltaName) return "a name out of bounds was read";
    // A frame must start at or after the head, hold at least one byte and end within the input.
    if (r.Offset < static_cast<int64_t>(head) || r.Stored <= 0 ||
        r.Offset + r.Stored > static_cast<int64_t>(size))
      return "a frame outside the file was read";
  }
  const std::string& old = OldFile();
  for (size_t i = 0; i < std::min(index.Records.size(), kPatchesTried); ++i) {
    const TXDeltaRecord& r = index.Records[i];
    const int64_t listed = std::min(r.NewSize, kMaxOutput);
    int64_t made = 0;
    bool over = false;
    const bool applied = ApplyPatch(
        reinterpret_cast<const uint8_t*>(old.data()), old.size(),
        bytes.substr(static_cast<size_t>(r.Offset), static_cast<size_t>(r.Stored)), listed,
        [&](const uint8_t*, size_t n, std::string*) {
          made += static_cast<int64_t>(n);
          // over stays true once set, so output that passes the limit and then stops is still
          // caught; the sink always returns true and never stops ApplyPatch.
          over = over || made > listed;
          return true;
        },
        &why);
    if (over) return "a patch made more than its listed size";
    // An applied patch must make exactly the clamped listed size, and a refusal must leave a
    // reason in why.
    if (applied && made != listed) return "a patch was applied with another size than listed";
    if (!applied && why.empty()) return "a patch was refused without a reason";
  }
  return "";
}
