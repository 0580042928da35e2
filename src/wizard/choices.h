//===- wizard/choices.h - The user's choices of one run, free of widgets -*- C++ -*-===//
//
// One model of what a run lets the user choose and what it proposes: the applications and
// components offered, the default install folder and Start-menu group, the desktop shortcut,
// and the Start page's summary. The option pages show and edit it; the unattended mode
// (Install --silent) and `xinstall run` fill it from their command lines; the engine takes its
// defaults when a script is loaded (the Typical values). So every front end selects the same
// components for the same choices, and refuses the same unknown ones.
//
//   TXComponentChoice   the Components page: one entry per application (AppItems order), its
//                       components below it (ComponentItems order, every language; those of
//                       the run's language are Shown). Everything shown is checked at first;
//                       required entries stay checked. A component with no application of its
//                       AppIdx cannot be shown: it is selected by default when it is of the
//                       run's language, and may be asked for by number. Indexes() is the set
//                       the run selects: {0}, the AppIdx of each checked application, the Idx
//                       of its checked components, and the selected components of no
//                       application. Titles() the summary's list, in the page's order.
//   TXChoiceRequest     the choices a command line gives; what it leaves out keeps the Typical
//                       value. ApplyChoices writes them into InstallSession, after checking
//                       every component number (the setup must have it) and the folder (the
//                       rule of install/installfolder.h).
//   TXSessionChoices    the choices as the session keeps them; WriteSessionChoices is the one
//                       writer of the session's choices: each option page fills the part it
//                       shows from its controls when it is left, ApplyChoices and the Typical
//                       defaults fill every part.
//   StartSummary        the lines of the Start page's summary for the session's choices.
//
// Threads: any; ApplyChoices and WriteSessionChoices write the session they are given. Ownership:
// the offered entries point into the script, which must outlive them. Failure: ApplyChoices answers
// the typed reason (TXChoiceRefusal); nothing throws.
//===----------------------------------------------------------------------===//
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/expected.h"
#include "install/items.h"
#include "install/script.h"
#include "install/session.h"

// Word ids of the choices' texts.
namespace choiceword {
inline constexpr uint32_t Required = 0x8300C078;            // "(required)" after an application
inline constexpr uint32_t DestinationFolder = 0x810011F7;   // summary heading
inline constexpr uint32_t StartMenuFolder = 0x8100BC9B;     // summary heading
inline constexpr uint32_t SelectedComponents = 0x8100524A;  // summary heading
inline constexpr uint32_t DesktopShortcut = 0x820096FF;     // the summary's shortcut line
}  // namespace choiceword

struct TXOfferedComponent {
  const TXUIComponentItem* Item = nullptr;
  uint8_t Idx = 0;
  std::string Title;
  bool Required = false;  // its Required, or an Idx of 0 (always selected)
  bool Shown = true;      // of the run's language: the page shows it
  bool Checked = true;
};

struct TXOfferedApp {
  const TXUIAppItem* App = nullptr;
  uint8_t AppIdx = 0;
  std::string Title;    // the application's Title (the summary's line)
  std::string Caption;  // the page's: Title, the localized title extension, "(required)"
  bool Required = false;
  bool Checked = true;
  std::vector<TXOfferedComponent> Components;
};

class TXComponentChoice {
 public:
  // What Script offers in the language LanguageID, with the default choice.
  static TXComponentChoice Offer(const TXInstall& Script, int32_t LanguageID);

  std::vector<TXOfferedApp> Apps;
  // Components whose AppIdx names no application (no page shows them).
  std::vector<TXOfferedComponent> Unplaced;

  // Whether the Components page has anything to show (more than one application, or one with
  // components).
  bool HasChoice() const;
  // Unchecks every entry (the required ones stay selected all the same: Indexes).
  void UncheckAll();
  // Checks number N: 0 (always selected), an application's AppIdx (with the application), a
  // component's Idx of any language (with its application). False when the script has no N.
  bool Select(uint8_t N);
  // The numbers of the selection, {0} always among them.
  std::bitset<256> Indexes() const;
  // The titles of the checked applications and of their checked components, in order.
  std::vector<std::string> Titles() const;
  // The numbers the script has, for a message: "1 Tervik Calendar, 2 German holidays"; "none
  // besides 0" when it has none.
  std::string KnownNumbers() const;
};

// The choices a command line makes; an empty field keeps the Typical value.
struct TXChoiceRequest {
  std::vector<uint8_t> Components;    // selected besides the defaults (but see ExactComponents)
  std::optional<std::string> Folder;  // made absolute and normal
  std::optional<std::string> Group;
  std::optional<bool> DesktopIcons;
  // Components is the whole selection (an answer file's): nothing else is checked but what the
  // setup requires.
  bool ExactComponents = false;
};

// An install folder as the session keeps it, whatever front end chose it: "." and ".." and
// repeated "/" resolved, with one trailing "/"; a relative folder stays relative (the folder
// rule refuses it), an empty or blank text stays "" (never the root folder).
std::string SessionFolder(const std::string& Folder);

// Choices made for the session, each written only when set (a page sets the part it shows).
struct TXSessionChoices {
  const TXComponentChoice* Components = nullptr;  // its Indexes() become the selection
  std::optional<std::string> Folder = {};         // kept in the form of SessionFolder
  std::optional<std::string> Group = {};          // the Start-menu group, as given
  std::optional<bool> DesktopIcons = {};
};
// Writes the set choices into Session (SelectedComponents, InstallFolder, GroupName,
// CreateDesktopIcons); what is not set stays. It checks nothing: a front end refuses a folder
// or a component before it writes.
void WriteSessionChoices(const TXSessionChoices& Choices, TXInstallSession& Session);

// The folder proposed for Script: the earlier installation the version searches found
// (ReinstallFolder), else DefaultFolderName with its macros expanded; "" when neither.
std::string DefaultInstallFolder(const TXInstall& Script, const TXInstallSession& Session);
// The Start-menu group proposed for Script: DefaultGroupName with its macros expanded.
std::string DefaultGroupName(const TXInstall& Script);
// Whether the setup offers the desktop shortcut (the box on the Icons page, the summary's line):
// the script shows the choice (optShowCreateDesktopShortcut) and has a shortcut to make on the
// desktop (a TXUIIconItem with IsDesktop); a choice that changes nothing is not offered.
bool OffersDesktopShortcut(const TXInstall& Script);
// The desktop shortcut's Typical value: made when the script offers it (it has a group and
// OffersDesktopShortcut).
bool DefaultDesktopIcons(const TXInstall& Script);

// Whether Script has every number of Components (TXComponentChoice::Select); else false with
// Error "--components: the setup has no component 5 (it has 1 Tervik Calendar, 2 Seasons)".
bool CheckComponents(const TXInstall& Script, int32_t LanguageID,
                     const std::vector<uint8_t>& Components, std::string* Error);

// The Typical values into Session: the default components (Titles into *Titles when given),
// folder, group and desktop shortcut. LanguageID and ReinstallFolder are read, not changed.
void ApplyDefaultChoices(const TXInstall& Script, TXInstallSession& Session,
                         std::vector<std::string>* Titles);
// Why ApplyChoices refused a request.
struct TXChoiceRefusal {
  enum TKind : uint8_t {
    UnknownComponent,  // Request.Components names a number the setup does not have
    GivenFolder,       // the rule refuses Request.Folder
    ProposedFolder,    // no folder was asked for and the rule refuses the setup's own
  } Kind;
  // "--components: the setup has no component 5 (it has 1 Tervik Calendar, 2 Seasons)",
  // "--folder: <the folder rule's reason>", or "the setup's folder: <reason>".
  std::string Text;
};

// The Typical values with Request's choices applied into Session; answers the summary's titles
// of the selection. A refusal changes nothing.
TXExpected<std::vector<std::string>, TXChoiceRefusal> ApplyChoices(const TXInstall& Script,
                                                                   const TXChoiceRequest& Request,
                                                                   TXInstallSession& Session);

// One line of the Start page's summary.
struct TXSummaryLine {
  std::string Text;
  bool Bullet = false;  // an entry of the components' list
};
// The Start page's summary of Session's choices: the destination folder, the Start-menu group,
// the components (Titles, or AppTitle when there are none) and the desktop shortcut when the
// script offers it and it is chosen; a line holding one space between the parts.
std::vector<TXSummaryLine> StartSummary(const TXInstall* Script, const TXInstallSession& Session,
                                        const std::vector<std::string>& Titles,
                                        const std::string& AppTitle);
// The summary as one line for a log: "Destination folder: /x/; Start Menu Folder: G; ...".
std::string SummaryOneLine(const std::vector<TXSummaryLine>& Lines);
