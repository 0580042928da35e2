//===- ui/pages/optionpages.h - The option pages: Components, Folder, Icons, Start -*- C++ -*-===//
//
// The pages of the "Advanced" mode between the download and the installation. Each is a frame
// of the page machine: entering the page calls ProcessInitPageDataNotification (fill the controls
// from the engine's install script and InstallSession), leaving it, in either direction, calls
// ProcessUpdatePageDataNotification (write the controls back: each page fills the part of a
// TXSessionChoices it shows and hands it to WriteSessionChoices of wizard/choices.h, the writer of
// every front end, so the session takes the same form as in the unattended mode). Components,
// Folder and Icons fill
// themselves once per run (NeedsInit; the engine's Reset starts a new run), so Back and Next keep
// the user's edits; Start rebuilds its summary on every entry and writes nothing. Only the
// Folder page checks its input: Next keeps it while the folder is one the run would refuse.
//
// Layout, in device-independent pixels (Scaled), inside the frame's padding of 8:
//   TopPanel      608 x 60 at the top: LogoImage (12, 4, 48 x 48, the engine's "logo" or, at high
//                 dpi, "logo_x2", stretched and resampled) and MainTitle (74, 4, 511 x 48, bold,
//                 vertically centred, shadow in the engine's PanelColor at distance 1; the
//                 page's heading, and its name, for assistive technology).
//   the content   the rest: the Components page's scroll box (margins 12, 16, 12) or the content
//                 panel (colour PanelColor) of the other pages with their controls at the places
//                 given below. Explanation labels wrap; when a language needs a second line the
//                 controls under it move down and the lowest control gives up the height.
//
//   Components    ComponentsList: one group per application (its title, the localized title
//                 extension and "(required)"), its components of the session's language below.
//                 Required entries cannot be unchecked. The list shows the choices model
//                 (wizard/choices.h, TXComponentChoice); leaving writes the boxes back into it:
//                 SelectedComponents = {0} + the AppIdx of each checked group + the Idx of its
//                 checked components, and their titles in the engine's SelectedItems; an
//                 unchecked group drops all of its own.
//   Folder        FolderAppLabel (12, 16), DestFolderEdit (12, 40, 589 x 21), DestFolderTree
//                 (12, 72, 589 x 230, in its frame DestFolderBox; the Icons page's list too).
//                 Proposes ReinstallFolder, else the expanded default folder (for an update or
//                 add-on too). Shown selects the nearest existing folder above the edit's text in
//                 the tree (the walk ends at "/"), and only then does a selection in the tree write
//                 the edit (with "/" and DefaultFolderExt for a script that is neither an update
//                 nor an add-on). Next: a folder the rule of install/installfolder.h refuses ("/",
//                 the home folder, a system folder, another user's, ...) gives a message with the
//                 reason and the page stays. Leaving: InstallFolder = the edit's text in the
//                 session's form (SessionFolder: resolved, ending in "/"; a blank text stays
//                 empty).
//   Icons         the Start-menu folder edit (128, 68; further right when a language's caption
//                 needs the room) with the sub-folders of the user's programs menu below it
//                 (sorted without regard to case; a click copies the name), and the
//                 desktop-shortcut box (shown only when the script offers it). Leaving: GroupName
//                 and CreateDesktopIcons (the box's state; the proposal when the box is hidden).
//   Start         a read-only view of the summary of the choices (StartSummary of
//                 wizard/choices.h): destination folder, Start-menu folder, the selected items
//                 as a bulleted list (the application's title when there are none) and the
//                 desktop-shortcut line.
//
// The page factory (ui/pages/pageframes.h) makes them for the main window.
//
// Threads: main thread only. Ownership: Qt's: every control belongs to its frame, the frame to
// the main window. Failure: nothing is raised; a folder the tree cannot show is skipped; the
// handlers the controls call (tree selection, list clicks) run Guarded, so no exception reaches
// Qt.
//===----------------------------------------------------------------------===//
#pragma once

#include <QScrollArea>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/checklist.h"
#include "ui/controls/controls.h"
#include "ui/controls/image.h"
#include "ui/controls/labels.h"
#include "ui/controls/shelltree.h"
#include "ui/pages/frames.h"
#include "wizard/choices.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QTextEdit;

// Word ids of the option pages.
namespace optionword {
inline constexpr uint32_t ComponentsTitle = 0x81007B2A;
inline constexpr uint32_t Required = 0x8300C078;
inline constexpr uint32_t FolderTitle = 0x8100EDA9;
inline constexpr uint32_t FolderNew = 0x820079CF;
inline constexpr uint32_t FolderUpdateFound = 0x82008176;
inline constexpr uint32_t FolderUpdateMissing = 0x8200831B;
inline constexpr uint32_t IconsTitle = 0x810060B5;
inline constexpr uint32_t IconsExplain = 0x8200ED51;
inline constexpr uint32_t IconsTypeOrSelect = 0x8200606E;
inline constexpr uint32_t StartMenuFolder = 0x8100BC9B;
inline constexpr uint32_t ExistingFolders = 0x810003AB;
inline constexpr uint32_t DesktopShortcut = 0x820096FF;
inline constexpr uint32_t StartTitle = 0x81004B54;
inline constexpr uint32_t StartBack = 0x8200043D;
inline constexpr uint32_t StartInstall = 0x8200AC64;
inline constexpr uint32_t CurrentSettings = 0x8100BABA;
inline constexpr uint32_t DestinationFolder = 0x810011F7;
inline constexpr uint32_t SelectedComponents = 0x8100524A;
}  // namespace optionword

// What the four option pages share: the top panel with the logo and the title, and the room
// below it for the page's content.
class TXInstallOptionFrame : public TXCustomInstallFrame {
  X_CLASS(TXInstallOptionFrame, TXCustomInstallFrame)
 public:
  using TXCustomInstallFrame::TXCustomInstallFrame;

  TXPanel* TopPanel = nullptr;
  TXImage* LogoImage = nullptr;
  TXEffectLabel* MainTitle = nullptr;
  TXPanel* ContentPanel = nullptr;  // null on the Components page

  // The page's title.
  std::string PageName() const override;

 protected:
  void Init() override;
  void Resized() override;
  // Places the page's own controls; the content area has just been laid out.
  virtual void LayoutContent() {}
  // The area below the top panel, in frame coordinates.
  QRect ContentRect() const;
  // Makes the content panel (Folder, Icons, Start).
  void AddContentPanel();
  // The engine's PanelColor (clBtnFace without an engine).
  QColor PanelColor() const;
  // Places a word-wrapped label of the content panel at (Left, Top), as wide as the panel allows
  // (less a right margin of 7), and answers the edge below it.
  int PlaceLabel(TXLabel* Label, int Left, int Top);
};

class TXInstallComponentsFrm : public TXInstallOptionFrame {
  X_CLASS(TXInstallComponentsFrm, TXInstallOptionFrame)
 public:
  using TXInstallOptionFrame::TXInstallOptionFrame;

  QScrollArea* ScrollBox1 = nullptr;
  TXGroupCheckList* ComponentsList = nullptr;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void LayoutContent() override;
  void ProcessInitPageDataNotification(IXNotification* Notification) override;
  void ProcessUpdatePageDataNotification(IXNotification* Notification) override;

 private:
  void Fill();
  TXComponentChoice choice_;  // what the list shows; its boxes are read back on leaving
  int listWidth_ = 0;  // the width the list's entries were laid out for
};

class TXInstallFolderFrm : public TXInstallOptionFrame {
  X_CLASS(TXInstallFolderFrm, TXInstallOptionFrame)
 public:
  using TXInstallOptionFrame::TXInstallOptionFrame;

  TXPanel* Panel1 = nullptr;
  TXLabel* FolderAppLabel = nullptr;
  QLineEdit* DestFolderEdit = nullptr;
  TXViewFrame* DestFolderBox = nullptr;  // the tree's frame (ui/controls/controls.h)
  TXShellTreeView* DestFolderTree = nullptr;

  // Whether the tree's OnChange is attached (after the first Shown of a run).
  bool TreeAttached() const { return static_cast<bool>(DestFolderTree->OnChange); }

  // Next leaves the page only with a folder the run accepts (install/installfolder.h); else a
  // message tells why (caption: the page's title) and the edit keeps the focus.
  bool QueryNext() override;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void LayoutContent() override;
  void Shown() override;
  void ProcessInitPageDataNotification(IXNotification* Notification) override;
  void ProcessUpdatePageDataNotification(IXNotification* Notification) override;
  void DestFolderTreeChange(TXShellTreeView* Sender, const QModelIndex& Node);

 private:
  // The question above the edit for the current script; "" before a script was loaded.
  std::string FolderQuestion() const;
};

class TXInstallIconsFrm : public TXInstallOptionFrame {
  X_CLASS(TXInstallIconsFrm, TXInstallOptionFrame)
 public:
  using TXInstallOptionFrame::TXInstallOptionFrame;

  TXLabel* Label1 = nullptr;
  TXLabel* Label2 = nullptr;
  TXLabel* Label3 = nullptr;
  QLineEdit* StartMenuFolderEdit = nullptr;
  TXLabel* Label4 = nullptr;
  TXViewFrame* ExistingFoldersBox = nullptr;  // the list's frame
  QListWidget* ExistingFoldersList = nullptr;
  QCheckBox* CreateShortcutChk = nullptr;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void LayoutContent() override;
  void ProcessInitPageDataNotification(IXNotification* Notification) override;
  void ProcessUpdatePageDataNotification(IXNotification* Notification) override;
  void ExistingFoldersListClick();
};

class TXInstallStartFrm : public TXInstallOptionFrame {
  X_CLASS(TXInstallStartFrm, TXInstallOptionFrame)
 public:
  using TXInstallOptionFrame::TXInstallOptionFrame;

  TXLabel* Label9 = nullptr;
  TXLabel* Label5 = nullptr;
  TXLabel* Label10 = nullptr;
  QTextEdit* SettingsRE = nullptr;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void LayoutContent() override;
  void ProcessInitPageDataNotification(IXNotification* Notification) override;
};

// The names of the sub-folders of Folder (entries "." and ".." and everything that is not a
// folder left out), sorted without regard to case in the order of the interface language; empty
// when Folder cannot be read.
std::vector<std::string> SubFolderNames(const std::string& Folder);

// The nearest folder at or above Path that Select accepts (it answers false or throws for a
// folder it cannot show): Path itself, then each parent, dropping one component at a time, up
// to and including "/"; "" when none is accepted. Never loops: every step is shorter.
std::string SelectNearestFolder(const std::string& Path,
                                const std::function<bool(const std::string&)>& Select);
