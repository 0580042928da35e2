//===- install/macros.h - Path macros and path operations -*- C++ -*-===//
//
// ExpandMacros turns "<pf>Tervik/<low>..." into a final text. Macro providers replace their own
// macros, in the order they were registered (program start registers: system folders, the
// application, the install paths); each replacement is exact, case-sensitive, every occurrence
// left to right, without rescanning what was inserted. Then, when "<" remains, the special
// macros "<now>", "<low>", "<up>", "<short>", "<reg>" transform the text, in that order.
//
// On Linux (folder values end in "/"):
//   <win> /usr/share/      <sys> /usr/lib/        <tmp> $TMPDIR or /tmp/
//   <pf>  /opt/            <home> $HOME/          <wpf> $HOME/Programs/
//   <desk> XDG desktop     <appdata> $XDG_CONFIG_HOME/     <mydoc> XDG documents
//   <mymusic>, <mypictures> XDG music, pictures   <com> host name (15 at most)  <user> login
//   <localappdata> $XDG_DATA_HOME/ (where icon themes and menus of the user live)
//   The folders are named, never made by the expansion: the items that write into them do.
//   <exe> the program's folder, <exen> its path, <data> "" ; <install> <group> <old> <ui> from
//   InstallSession. "<short>" keeps the path as it is when it exists (there are no short forms).
//
// Threads: the provider list changes only at program start and end (main thread); expansion
// reads it without a lock. The system and application values are computed once, when their
// provider is created.
//===----------------------------------------------------------------------===//
#pragma once

#include <functional>
#include <string>
#include <string_view>

using MacroProvider = std::function<std::string(std::string_view text)>;

// Appends (provider, owner); unregistering removes the first pair with that owner.
void RegisterMacroProvider(const void* owner, MacroProvider provider);
void UnregisterMacroProvider(const void* owner);

// The standard providers, registered in this order on first use of ExpandMacros (or by
// InitMacroProviders at program start).
void InitMacroProviders();

std::string ExpandMacros(std::string_view text);

// Every occurrence of from replaced by to, left to right, without rescanning the insertions.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Trimmed; every character but space ! # * - . digits : letters _ becomes "_".
std::string MakeSafeName(std::string_view text);

bool PathExists(const std::string& path);
// Path with a "/" added when it does not end in one; an empty path stays empty.
std::string WithTrailingDelimiter(std::string Path);
// The path up to and including its last "/", a trailing "/" of the path not counted.
std::string ParentFolder(const std::string& path);
// The name itself when nothing exists there, else name1.ext, name2.ext, ...; "" when exhausted.
std::string UniqueFileName(const std::string& name);
bool DeleteFileIfExists(const std::string& path);
bool DeleteFileRetry(const std::string& path, int attempts = 101, int pauseMs = 100);
