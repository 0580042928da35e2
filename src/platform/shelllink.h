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
// RefreshShellFolders tells the desktop that menu entries changed: it runs
// update-desktop-database on $XDG_DATA_HOME/applications when that program is on PATH (an
// argument vector, no shell, output discarded) and waits at most a few seconds for it.
//
// Threads: any thread. Failure: CreateShellLink answers false (errno and message in *error when
// given) and leaves an earlier file at the link path as it was; RefreshShellFolders never fails.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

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
