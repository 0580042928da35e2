//===- xpack/package.h - Script documents and package filers of xpack -*- C++ -*-===//
//
// A script document is the XML object document of a TXInstall (the form of persistence/xmldoc.h)
// with two additions that the script's properties cannot carry:
//
//   <o name="Obj">                       the TXInstall
//     <o name="Design">
//       <p name="TopImage">top.png</p>   the top image's file, in the payload folder
//     </o>
//     <o name="Items">                   the install items in script order, as the entries of an
//       <i type="TXUIFileItem">          object list: the item's class in "type"
//         <o name="Data">
//           <p name="FileName">bin/tool</p>   the payload file, relative to the payload folder
//
// Payload files are named relative to the payload folder; absolute names, ".." and symbolic
// links that lead out of the folder are refused. Data's Size comes from the file; its TimeStamp
// (last-write time, local) and Version (the file's version note) too, unless the document gives
// them.
//
// Reading checks what the object reader of the system forgives: every element names a property
// of its object's class, every value parses and fits its field, every component has an index
// (Idx) of its own and every item's Component names a component or application. The faults of
// a whole document are collected and thrown together as EScriptDocumentError, each naming the
// line, the element (the script or "item N (class)") and the property; a macro written as a raw
// tag ("<install>" for "&lt;install&gt;") is named as such. Warnings (an undo log without an
// uninstaller) go into the plan. Writing produces the same form, indented, with each payload and the top image
// shown by size and CRC-32 in a comment instead of their bytes.
//
// Packages are written by TXPackFiler, which streams each payload from its file into the
// container (no payload is held in memory), and read for a dump by TXDumpFiler, which passes each
// payload through a CRC-32 without keeping it.
//
// Threads: the main thread. Ownership: the plans and result maps point into the caller's script.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "install/installfiler.h"

class TXInstall;
class TXUIFileItem;

namespace xpack {

// Every fault of a document, one message each, in the order of their lines.
class EScriptDocumentError : public std::runtime_error {
 public:
  explicit EScriptDocumentError(std::vector<std::string> Messages)
      : std::runtime_error(Joined(Messages)), Messages(std::move(Messages)) {}
  std::vector<std::string> Messages;

 private:
  static std::string Joined(const std::vector<std::string>& Messages) {
    std::string text;
    for (const std::string& m : Messages) text += (text.empty() ? "" : "\n") + m;
    return text;
  }
};

// The file that Name (as a script names it) stands for inside Folder, symbolic links resolved.
// Throws std::runtime_error with the reason when Name is empty, absolute, holds "..", is missing,
// is no regular file, or leads out of Folder.
std::filesystem::path ResolvePayload(const std::filesystem::path& Folder, const std::string& Name);

// What a script document asks for beyond the script's own properties.
struct TBuildPlan {
  std::filesystem::path TopImage;  // empty: none
  std::unordered_map<const TXUIFileItem*, std::filesystem::path> Payloads;
  // What the document may mean otherwise than written ("FILE:LINE: ..."), by line.
  std::vector<std::string> Warnings;
};

// Reads the document Text (named DocName in messages) into Script, which must be empty; resolves
// the payloads in PayloadFolder and fills Data's Size, TimeStamp and Version from them.
void ReadScriptDocument(const std::string& Text, const std::string& DocName,
                        const std::filesystem::path& PayloadFolder, TXInstall* Script,
                        TBuildPlan* Plan);

struct TPayloadInfo {
  int64_t Size = 0;
  uint32_t Crc = 0;
};
using TPayloadInfos = std::unordered_map<const TXUIFileItem*, TPayloadInfo>;

// The script document of Script; Payloads gives each file item's payload.
std::string WriteScriptDocument(TXInstall* Script, const TPayloadInfos& Payloads);

// Writes packages, taking each payload from the file the plan names.
class TXPackFiler : public TXInstallFiler {
  X_CLASS(TXPackFiler, TXInstallFiler)
 public:
  const TBuildPlan* Plan = nullptr;

 protected:
  TXOwn<TXInstallFilerGroup> NewGroup() override;
};

// Reads packages, keeping of each payload only its size and CRC-32 (in Payloads).
class TXDumpFiler : public TXInstallFiler {
  X_CLASS(TXDumpFiler, TXInstallFiler)
 public:
  TPayloadInfos Payloads;

 protected:
  TXOwn<TXInstallFilerGroup> NewGroup() override;
};

}  // namespace xpack
