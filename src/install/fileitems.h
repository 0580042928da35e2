//===- install/fileitems.h - Folder, file, group and shortcut items -*- C++ -*-===//
//
// The install items that make and remove folders, write, copy, rename and delete files (one at a
// time or by patterns), make Start-menu groups and shortcuts, and the file-system operations they
// share with the other kinds and the run:
//
//   TXUIFolderItem / TXUIDelFolderItem      make a folder (with its parents) / remove it if empty
//   TXUIFileItem                            write the payload Data to FileName
//   TXUITextFileItem (items.h)              write a text of the script to FileName
//   TXUICopyFileItem / TXUIRenameFileItem   copy / move SourceName to FileName
//   TXUIDelFileItem                         delete FileName
//   TXUICopyFilesItem / TXUIDelFilesItem /  copy, delete or rename (change the extension of) the
//   TXUIRenameFilesItem                     files matching Filter, optionally in subfolders too
//   TXUIGroupItem / TXUIDelGroupItem        make / remove (if empty) a folder of a shell folder
//   TXUIIconItem / TXUIDelIconItem          write / delete a shortcut in a shell folder
//
// Overwriting an existing file follows the item's TXUIFileOptions (MayOverwrite): always, never,
// after a Yes/No question, when the new file is newer (versions, else dates), when newer or after
// a question, or after a Rename/Overwrite/Cancel question that may give the target a new name.
// Questions go through the MessageBox and InputQuery hooks (locale/msgbox.h) with words of the
// program-wide language table; dates are shown in the user's locale.
//
// Files are written safely: the bytes go to a temporary name in the target folder and are renamed
// into place, so a failed write leaves neither a truncated target nor a temporary file (an earlier
// file at the target stays as it was). Payloads that are programs (ELF or "#!") get execute
// permission. Shortcuts are Desktop Entries (platform/shelllink.h); their file name ends in
// ".desktop" (LinkFilePath).
//
// Items that create something hand back an undo record (an item of a "Del" kind, made by the
// MakeDel...Undo factories) when SaveUndo is set. Folder and group kinds record error 20 (a folder
// was not made), payload, text and shortcut kinds error 30 (a file or link was not written) on
// the error channel; everything else only answers false. A rename-files item whose source pattern
// has no target pattern at its position throws std::out_of_range when the pattern matches a file.
//
// Ownership: an item owns its Data; an undo record belongs to the caller. Threads: an item is
// used by one thread at a time; the question hooks must be safe to call from that thread (the
// run's handler marshals to the main thread). Paths use "/" as the delimiter.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "framework/datetime.h"
#include "install/items.h"
#include "install/session.h"
#include "persistence/streamobject.h"
#include "platform/shelllink.h"

// ---------------------------------------------------------------------------------------------
// Folders.

// Makes FolderName with its missing parents.
class TXUIFolderItem : public TXUICustomItem {
  X_CLASS(TXUIFolderItem, TXUICustomItem)
 public:
  std::string FolderName;  // may hold macros

  void DoClear() override;
  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return FolderName; }
};

// Removes FolderName when it is empty; a folder that still holds something answers false, one
// that is not there (any more) answers true: what is gone counts as removed.
class TXUIDelFolderItem : public TXUIFolderItem {
  X_CLASS(TXUIDelFolderItem, TXUIFolderItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;  // not undone: flushed before
};

// Removes FolderName when it is empty (a folder that is not there answers true): the record of a
// folder that an item made above its own target (the install folder's parent, a desktop that
// was missing). One that still holds something answers false, so that a later pass of the
// uninstall tries again once the product's own files in it are gone; what then still holds
// something is used by others (another product, the user), and the uninstaller drops the record
// without calling it a failure (DropTidyRecords, install/uninstall.h).
class TXUIDelEmptyFolderItem : public TXUIDelFolderItem {
  X_CLASS(TXUIDelEmptyFolderItem, TXUIDelFolderItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
};

// ---------------------------------------------------------------------------------------------
// Single files.

// Writes the payload Data (its DataStream, dated TimeStamp, versioned Version) to FileName.
class TXUIFileItem : public TXUICustomFileItem {
  X_CLASS(TXUIFileItem, TXUICustomFileItem)
 public:
  TXUIFileOptions Options = optfNone;
  std::string ProtectedRelease;  // a FileVersion as text; empty for none
  TXOwn<TXStreamObject> Data;    // published as "Data"; created in Init
  uint16_t PayloadIdx = 0;       // payload index, not a property (the install filer's)

  void Init() override;
  void DoClear() override;
  // Also copies PayloadIdx (not a property).
  bool AssignFrom(TObject* Source) override;
  // Whether Data's bytes travel among the stored properties.
  void SetStorePayload(bool Value) override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// Copies SourceName onto FileName (which becomes the user's new name after a rename).
class TXUICopyFileItem : public TXUICustomFileItem {
  X_CLASS(TXUICopyFileItem, TXUICustomFileItem)
 public:
  std::string SourceName;  // may hold macros
  TXUIFileOptions Options = optfNone;

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// Deletes FileName (DeleteFileEx); a missing file answers true.
class TXUIDelFileItem : public TXUICustomFileItem {
  X_CLASS(TXUIDelFileItem, TXUICustomFileItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// Moves SourceName to FileName (which becomes the user's new name after a rename). No undo.
class TXUIRenameFileItem : public TXUICustomFileItem {
  X_CLASS(TXUIRenameFileItem, TXUICustomFileItem)
 public:
  std::string SourceName;  // may hold macros
  TXUIFileOptions Options = optfNone;

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// ---------------------------------------------------------------------------------------------
// Files by patterns. Filter holds patterns separated by ";" (MatchesMask rules; "*.*" matches
// every name). Subfolders are handled first, each by the same walk.

class TXUICustomFilesItem : public TXUICustomItem {
  X_CLASS(TXUICustomFilesItem, TXUICustomItem)
 public:
  bool IncludeSubFolders = false;
  std::string FolderName;  // may hold macros
  std::string Filter;

  void DoClear() override;
  void ExpandMacros() override;
};

// Copies the files of SourceFolder matching Filter into FolderName. Its undo records name what it
// made: one that removes each folder it made (outermost first) and one that deletes each file it
// created, so that a file that was there before, or that the user adds later, stays; a copy
// that made nothing hands back none.
class TXUICopyFilesItem : public TXUICustomFilesItem {
  X_CLASS(TXUICopyFilesItem, TXUICustomFilesItem)
 public:
  std::string SourceFolder;  // may hold macros
  TXUIFileOptions Options = optfNone;

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return FolderName + Filter; }
};

// Deletes the files of FolderName matching Filter; folders stay.
class TXUIDelFilesItem : public TXUICustomFilesItem {
  X_CLASS(TXUIDelFilesItem, TXUICustomFilesItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return FolderName + Filter; }
};

// Gives the files of FolderName matching source pattern i (SourceFilter) the extension of target
// pattern i (Filter), in the same folder.
class TXUIRenameFilesItem : public TXUICustomFilesItem {
  X_CLASS(TXUIRenameFilesItem, TXUICustomFilesItem)
 public:
  std::string SourceFilter;
  TXUIFileOptions Options = optfNone;

  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return FolderName + Filter; }
};

// ---------------------------------------------------------------------------------------------
// Groups and shortcuts: paths below a shell special folder (FolderID, a CSIDL).

class TXUICustomGroupItem : public TXUICustomItem {
  X_CLASS(TXUICustomGroupItem, TXUICustomItem)
 public:
  int32_t FolderID = 0;

  void DoClear() override;
};

// Makes the folder GroupName below the shell folder (default: the programs menu).
class TXUIGroupItem : public TXUICustomGroupItem {
  X_CLASS(TXUIGroupItem, TXUICustomGroupItem)
 public:
  std::string GroupName;  // may hold macros

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return GroupName; }
  // SpecialFolderPath(FolderID) followed by GroupName; "" when the shell folder is unknown.
  std::string GroupPath() const;
};

// Removes the group folder when it is empty; a missing folder answers true.
class TXUIDelGroupItem : public TXUIGroupItem {
  X_CLASS(TXUIDelGroupItem, TXUIGroupItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;  // not undone: flushed before
};

// Writes a shortcut LinkName (below the shell folder) to FileName with Parameters. A desktop
// shortcut (IsDesktop) is made only while InstallSession().CreateDesktopIcons is set.
//
// What makes the shortcut look like an application in a desktop's menu (all empty by default,
// so stored scripts read as before):
//   IconFile       the icon: a file's path (a file of the install: "<install>icons/x.png") or
//                  the name of an icon of the icon theme ("tervik-calendar", no "/" and no
//                  extension), whose pictures the script installs as files into
//                  "<localappdata>icons/hicolor/<size>x<size>/apps/<name>.png"; takes the place
//                  of the IconIndex -1 rule when given
//   Categories     the menu categories, ";"-separated ("Office;Calendar;")
//   StartupWMClass the window class of the program's windows (so a desktop ties them to the
//                  entry)
//   Names, Descriptions  translations of the link's name and of Description, one per line as
//                  LOCALE=TEXT ("de=Tervik Kalender"); a line without "=", or whose locale is
//                  not one a Desktop Entry takes, is left out
//
// A shell folder that is missing (a desktop not made yet) is made, and recorded
// (TXUIDelEmptyFolderItem, outermost first, before the link's record) so that the uninstall
// removes it again when empty; a missing folder below it (a group) is an error as before.
class TXUIIconItem : public TXUICustomGroupItem {
  X_CLASS(TXUIIconItem, TXUICustomGroupItem)
 public:
  int32_t IconIndex = 0;  // -1: the default icon of the target's file class
  bool IsDesktop = false;
  std::string LinkName;       // may hold macros
  std::string Description;    // shown as the shortcut's comment; no macros
  std::string FileName;       // the target; may hold macros
  std::string Parameters;     // may hold macros
  std::string WorkingFolder;  // may hold macros
  std::string IconFile;       // may hold macros
  std::string Categories;
  std::string StartupWMClass;
  std::string Names;
  std::string Descriptions;

  // The Desktop Entry this item writes (fields as they stand: expand the macros first).
  platform::TDesktopEntry DesktopEntry() const;

  void DoClear() override;
  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return LinkName; }
};

// Deletes the shortcut LinkName below the shell folder; a missing one answers true.
class TXUIDelIconItem : public TXUICustomGroupItem {
  X_CLASS(TXUIDelIconItem, TXUICustomGroupItem)
 public:
  std::string LinkName;  // may hold macros

  void DoClear() override;
  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
  std::string GetDisplayText() const override { return LinkName; }
};

// ---------------------------------------------------------------------------------------------
// Shared operations.

// Words of the overwrite questions (formats take their values as %s).
namespace fileword {
inline constexpr uint32_t ConfirmCaption = 0x8100C174;  // caption of the Yes/No question
inline constexpr uint32_t ConfirmText = 0x8600E411;     // path, existing version, existing date
inline constexpr uint32_t NewFileText = 0x8600D11F;     // new version, new date
inline constexpr uint32_t ExistsCaption = 0x8100B981;   // caption of the three-way question
inline constexpr uint32_t ExistsText = 0x86007C39;      // path, existing version, existing date
inline constexpr uint32_t RenameCaption = 0x8100B3C2;   // caption of the new-name question
inline constexpr uint32_t RenamePrompt = 0x820099CF;    // its prompt
}  // namespace fileword

// The shell special folder of a CSIDL with a trailing "/" (not created: the items that write
// into it make it, and record that they did); "" when the identifier names no folder.
std::string SpecialFolderPath(int Csidl);

// The folders of Folder (itself included) that do not exist, outermost first.
std::vector<std::string> MissingFolders(const std::string& Folder);

// The LOCALE=TEXT lines of a translation list (Names, Descriptions of a shortcut): trimmed,
// lines without "=" or with an empty locale or text left out.
std::vector<std::pair<std::string, std::string>> TranslationLines(const std::string& List);

// Makes a folder with its missing parents; true when it exists afterwards ("" answers false).
bool ForceDirectories(const std::string& Path);

// Deletes a file: for a ".HLP" file (any case) first its ".GID" and ".FTS" companions (results
// ignored); then true when nothing is at Path, else the read-only attribute is removed and the
// answer is whether the delete succeeded (a folder is not deleted: false).
bool DeleteFileEx(const std::string& Path);

// Whether the file at Path may be overwritten by a new file with the given version text and
// local date (0: unknown); ProtectedRelease and NewVersion may be null (none). May ask the user;
// with optfRename Path may become another name in the same folder. When the answer is yes and a
// file exists at Path, its read-only attribute is removed.
bool MayOverwrite(TXUIFileOptions Options, std::string& Path, const std::string* ProtectedRelease,
                  const std::string* NewVersion, TDateTime NewDate);

// Whether N should replace E, P being the protected release (zero: none).
bool IsNewerRelease(const FileVersion& E, const FileVersion& P, const FileVersion& N);

// The version of a file (0.0.0.0 when it carries none; *Found tells which).
FileVersion FileVersionOf(const std::string& Path, bool* Found = nullptr);

// The last-write time of a file as a local date-time; 0 when the file cannot be read.
TDateTime FileDateOf(const std::string& Path);

// The path of a shortcut file: SpecialFolderPath(FolderID) followed by LinkName, ending in
// ".desktop" (appended, or replacing ".lnk"); "" when the shell folder is unknown.
std::string LinkFilePath(int32_t FolderID, const std::string& LinkName);

// The default icon file of Target's file class: the class the registry's HKEY_CLASSES_ROOT
// gives the file's extension (".ext" -> ProgID -> ProgID\CLSID), then the default value of
// CLSID\{class}\DefaultIcon up to its first ","; "" when any step finds nothing.
std::string FileClassIcon(const std::string& Target);

// Writes a shortcut at LinkPath to Target (a Desktop Entry). The desktop is told once, at the
// end of the run or of an uninstall replay (ReplayUndo), not after every link. The icon is IconFile
// when given, else for IconIndex -1 the file class's default icon, else none (an index within a
// file has no use: entries name whole icons). Throws std::runtime_error when it cannot be written.
void CreateShellLink(const std::string& LinkPath, const std::string& Description,
                     const std::string& Target, int32_t IconIndex, const std::string& IconFile,
                     const std::string& WorkingFolder, const std::string& Arguments);

// Undo records: a new item of the "Del" kind with ErrorOptions eoIgnore, Section, Component and
// LgID of Creator, Condition [cdAlways], IsUndo true, SaveUndo false, LogIdx 0, and the fields
// given.
TXOwn<TXUICustomItem> MakeDelFolderUndo(const TXUICustomItem& Creator,
                                        const std::string& FolderName);
TXOwn<TXUICustomItem> MakeDelEmptyFolderUndo(const TXUICustomItem& Creator,
                                             const std::string& FolderName);
TXOwn<TXUICustomItem> MakeDelFileUndo(const TXUICustomItem& Creator, const std::string& FileName);
TXOwn<TXUICustomItem> MakeDelFilesUndo(const TXUICustomItem& Creator, bool IncludeSubFolders,
                                       const std::string& FolderName, const std::string& Filter);
