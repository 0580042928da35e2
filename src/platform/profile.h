//===- platform/profile.h - INI files with the profile semantics of the original system -*- C++
//-*-===//
//
// Reads and edits INI files ("[Section]" headers, "key=value" entries) the way the original
// system's profile calls do, with a reader and writer of our own:
//
//   * Section and key names compare case-insensitively (ASCII) and are trimmed of spaces and
//     tabs; the first section of a name counts, and in it the first entry of a key. Entries
//     before the first section belong to none and are never found.
//   * Lines whose first non-blank character is ";" or "#" are comments; lines without "=" are
//     kept but hold no entry.
//   * A value read is trimmed of surrounding spaces and tabs, and then of one pair of matching
//     surrounding quotes (" or '), as the original does.
//   * Everything an edit does not touch stays byte for byte: other sections and entries, their
//     order, comments, blank lines, spacing and each line's own line end (CR LF or LF). Lines an
//     edit adds end like the file's first line (LF in a file without line ends). A last line
//     without a line end that ends with a carriage return keeps that CR as text: it gets CR LF.
//
// Edits
//   WritePrivateProfileString(S, K, V, F): no K removes the whole section S (its header and all
//   its lines up to the next section); no V removes the entry K; otherwise K's line becomes
//   "K=V" (K spelled as the file had it), or "K=V" is added after the section's last entry
//   (after its header when it has none), or "[S]" and "K=V" are added at the end of the file.
//   WritePrivateProfileSection(S, Lines, F): the section's lines (up to its last non-blank line;
//   the blank lines that part it from the next section stay) are replaced by the entries of
//   Lines, which are separated by NUL characters or line breaks (empty entries are skipped);
//   a missing section is added at the end. Removing what is not there changes nothing.
//   Missing files and folders are created for the edits that add something; a file is written
//   as a whole to a temporary file that replaces it (WriteFileAtomic), keeping its permission
//   bits (0644 for a new file).
//
// Texts that would break the file's structure are refused (the call answers false and the file
// stays): an empty section name or one holding "]" or a line break; an empty key or one holding
// "=" or a line break or starting with "[", ";" or "#"; a value holding a line break; a section
// entry starting with "[". The original would write such texts and damage the file.
//
// The system profile (WriteProfileString, WriteProfileSection, GetProfileString) is the file
// SystemProfilePath(): $XDG_CONFIG_HOME/tervik/win.ini.
//
// Threads: any thread. Edits of one file by several threads or processes at once are not
// serialised: each writes a whole consistent file and the last one wins. Failure: false (or
// nullopt) when a file cannot be read (also files over kMaxProfileBytes) or written; nothing
// throws (but for std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMaxProfileBytes = 16u << 20;

std::string SystemProfilePath();

bool WritePrivateProfileString(std::string_view Section, const std::optional<std::string>& Key,
                               const std::optional<std::string>& Value, const std::string& File);
bool WritePrivateProfileSection(std::string_view Section, std::string_view Lines,
                                const std::string& File);
// The value of Key in Section; nullopt when the file, the section or the key is missing.
std::optional<std::string> GetPrivateProfileString(std::string_view Section, std::string_view Key,
                                                   const std::string& File);

bool WriteProfileString(std::string_view Section, const std::optional<std::string>& Key,
                        const std::optional<std::string>& Value);
bool WriteProfileSection(std::string_view Section, std::string_view Lines);
std::optional<std::string> GetProfileString(std::string_view Section, std::string_view Key);

}  // namespace platform
