//===- platform/shelllink.h - Shell links as Desktop Entry files -*- C++ -*-===//
//
// A shell link (a shortcut in a menu folder or on the desktop) is a freedesktop Desktop Entry
// file written at the link path:
//
//   [Desktop Entry]
//   Type=Application
//   Name=<the link's file name without its extension>
//   Comment=<description>           (only when the description is not empty)
//   Exec=<target> <arguments...>
//   Path=<working folder>           (only when given)
//   Icon=<icon location>            (only when given)
//   Categories=<a;b;>               (only when given; each ";"-separated part trimmed, empty ones
//                                    left out, written with a ";" after every part)
//   StartupWMClass=<window class>   (only when given)
//   Name[<locale>]=..., Comment[<locale>]=...  the translations, in the order given; a locale
//                                    that is not of the form lang[_COUNTRY][.ENCODING][@MODIFIER]
//                                    (letters, digits, "-" in its parts) is left out, as is an
//                                    empty text
//
// Exec: the arguments text is split by the command-line rules of process.h (SplitCommandLine);
// the target and each argument are written as one Exec argument each: an argument that is empty
// or holds a reserved character (space, tab, line break, " ' \ > < ~ | & ; $ * ? # ( ) `) is
// written in double quotes with ", `, $ and \ escaped by a backslash; a % is doubled (field
// codes). A target that is an existing file without execute permission (a document) is opened
// with xdg-open: Exec=xdg-open <target> <arguments...>. Every value is then escaped as a Desktop
// Entry string: \ as \\, line feed \n, tab \t, carriage return \r.
//
// The file is written atomically (WriteFileAtomic) with mode 0755: desktops run only entries
// marked executable. The link's folder must exist.
//
// RefreshShellFolders tells the desktop that menu entries and icons changed: it runs
// update-desktop-database on $XDG_DATA_HOME/applications when that program is on PATH, and
// gtk-update-icon-cache on $XDG_DATA_HOME/icons/hicolor when that program is on PATH and the
// folder holds a cache already (an argument vector, no shell, output discarded; at most a few
// seconds each). A cache is never made where there was none: the desktop reads the icon folders
// without one, and a cache nobody asked for would keep an emptied folder from being removed.
//
// Threads: any thread. Failure: CreateShellLink answers false (errno and message in *error when
// given) and leaves an earlier file at the link path as it was; RefreshShellFolders never fails.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace platform {

// What a Desktop Entry says beyond its target (see the file comment).
struct TDesktopEntry {
  std::string Target;
  std::string Arguments;      // one text, split by SplitCommandLine
  std::string WorkingFolder;  // "": none
  std::string Icon;           // a file's path or an icon theme's name; "": none
  std::string Description;    // the Comment; "": none
  std::string Categories;     // "Office;Calendar;"; "": none
  std::string StartupWMClass;
  std::vector<std::pair<std::string, std::string>> Names;     // (locale, text)
  std::vector<std::pair<std::string, std::string>> Comments;  // (locale, text)
};

// Whether Locale may name a translation in a Desktop Entry ("de", "pt_BR", "sr@latin").
bool IsDesktopEntryLocale(const std::string& Locale);

std::string DesktopEntryText(const std::string& linkPath, const TDesktopEntry& entry);
bool CreateShellLink(const std::string& linkPath, const TDesktopEntry& entry,
                     FileError* error = nullptr);

// The text of the Desktop Entry that CreateShellLink writes for linkPath.
std::string DesktopEntryText(const std::string& linkPath, const std::string& target,
                             const std::string& arguments, const std::string& workingFolder,
                             const std::string& iconLocation, const std::string& description);

bool CreateShellLink(const std::string& linkPath, const std::string& target,
                     const std::string& arguments, const std::string& workingFolder,
                     const std::string& iconLocation, const std::string& description,
                     FileError* error = nullptr);

void RefreshShellFolders();

}  // namespace platform
