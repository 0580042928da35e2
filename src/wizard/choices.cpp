/*
 * Turns the script's apps and components into an offered choice, applies requested or default
 * choices to the install session, and builds the Start page's summary. Offer groups components
 * under their apps; Select and UncheckAll change the checks; Indexes and Titles read the result
 * back. ApplyDefaultChoices and ApplyChoices both offer, adjust and then write through
 * WriteSessionChoices. StartSummary lists the session, and SummaryOneLine flattens that list.
 */
#include "wizard/choices.h"

#include <filesystem>

#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfolder.h"
#include "install/macros.h"
#include "locale/lgtable.h"

namespace {

// LgID 0 belongs to every language; otherwise the ids must be equal, so a negative LanguageID
// matches only LgID 0. Example: LgID 7 matches 7 but not -1.
bool OfLanguage(uint32_t ItemLgID, int32_t LanguageID) {
  return ItemLgID == 0 || (LanguageID >= 0 && static_cast<uint32_t>(LanguageID) == ItemLgID);
}

// Index 0 is always required. Checked starts equal to Shown, so a component of another language is
// neither shown nor checked.
TXOfferedComponent OfferComponent(const TXUIComponentItem& Item, int32_t LanguageID) {
  TXOfferedComponent c;
  c.Item = &Item;
  c.Idx = Item.Idx;
  c.Title = Item.Title;
  c.Required = Item.Required || Item.Idx == 0;
  c.Shown = OfLanguage(Item.GetLgID(), LanguageID);
  c.Checked = c.Shown;
  return c;
}

// Example: component 9 asked of a setup with app 1 Main and component 2 Docs gives "--components:
// the setup has no component 9 (it has 1 Main, 2 Docs)".
std::string UnknownComponentText(const TXComponentChoice& Choice, uint8_t N) {
  return "--components: the setup has no component " + std::to_string(N) + " (it has " +
         Choice.KnownNumbers() + ")";
}

}  // namespace

// Only checks: the offered choice is thrown away. Stops at the first unknown number; 0 and an
// empty list pass.
bool CheckComponents(const TXInstall& Script, int32_t LanguageID,
                     const std::vector<uint8_t>& Components, std::string* Error) {
  TXComponentChoice choice = TXComponentChoice::Offer(Script, LanguageID);
  for (uint8_t n : Components)
    if (!choice.Select(n)) {
      if (Error) *Error = UnknownComponentText(choice, n);
      return false;
    }
  return true;
}

// Items that are not UI components are skipped. Each app collects the components with its AppIdx;
// a component whose AppIdx no app has goes to Unplaced, so no component is left out.
TXComponentChoice TXComponentChoice::Offer(const TXInstall& Script, int32_t LanguageID) {
  TXComponentChoice choice;
  std::vector<const TXUIComponentItem*> components;
  for (int i = 0; i < Script.ComponentItems->Count(); ++i)
    if (auto* c = dynamic_cast<const TXUIComponentItem*>(Script.ComponentItems->Items(i)))
      components.push_back(c);
  std::bitset<256> apps;
  for (int a = 0; a < Script.AppItems->Count(); ++a) {
    const TXUIAppItem* app = Script.AppItems->Items(a);
    TXOfferedApp offered;
    offered.App = app;
    offered.AppIdx = app->AppIdx;
    offered.Title = app->Title;
    offered.Required = app->optRequired;
    std::string suffix;
    if (const TXStringItem* extension =
            FindLocalizedString(*app->TitleExtension, static_cast<uint32_t>(LanguageID),
                                app->TitleExtension->LgID))
      suffix = extension->s;
    // Example, with R the Required word: Title "Editor", extension "x64", required gives "Editor
    // x64 (R)"; without the extension, "Editor (R)".
    if (app->optRequired)
      suffix += (suffix.empty() ? "" : " ") + ("(" + LgWord(choiceword::Required) + ")");
    offered.Caption = suffix.empty() ? app->Title : app->Title + " " + suffix;
    for (const TXUIComponentItem* c : components)
      if (c->AppIdx == app->AppIdx) offered.Components.push_back(OfferComponent(*c, LanguageID));
    apps.set(app->AppIdx);
    choice.Apps.push_back(std::move(offered));
  }
  for (const TXUIComponentItem* c : components)
    if (!apps.test(c->AppIdx)) choice.Unplaced.push_back(OfferComponent(*c, LanguageID));
  return choice;
}

// One app with no components gives false; two apps give true even with none; no apps give false.
bool TXComponentChoice::HasChoice() const {
  const size_t components = Unplaced.size() + [this] {
    size_t n = 0;
    for (const TXOfferedApp& app : Apps) n += app.Components.size();
    return n;
  }();
  return Apps.size() > 1 || (Apps.size() == 1 && components > 0);
}

// Required flags stay, so Indexes and Titles still count required apps and their shown required
// components.
void TXComponentChoice::UncheckAll() {
  for (TXOfferedApp& app : Apps) {
    app.Checked = false;
    for (TXOfferedComponent& c : app.Components) c.Checked = false;
  }
  for (TXOfferedComponent& c : Unplaced) c.Checked = false;
}

// 0 is accepted and changes nothing. Every item with index N is checked, and checking a component
// also checks its app; the result tells whether any matched.
bool TXComponentChoice::Select(uint8_t N) {
  if (N == 0) return true;
  bool known = false;
  for (TXOfferedApp& app : Apps) {
    if (app.AppIdx == N) {
      app.Checked = true;
      known = true;
    }
    for (TXOfferedComponent& c : app.Components)
      if (c.Idx == N) {
        c.Checked = app.Checked = true;
        known = true;
      }
  }
  for (TXOfferedComponent& c : Unplaced)
    if (c.Idx == N) known = c.Checked = true;
  return known;
}

// Bit 0 is always set. An app counts when checked or required, its components when checked or
// required and shown. Example: required app 1 with shown required 2 and unchecked 3, plus checked
// unplaced 5, gives bits 0, 1, 2, 5.
std::bitset<256> TXComponentChoice::Indexes() const {
  std::bitset<256> set;
  set.set(0);
  for (const TXOfferedApp& app : Apps) {
    if (!app.Checked && !app.Required) continue;
    set.set(app.AppIdx);
    for (const TXOfferedComponent& c : app.Components)
      if (c.Checked || (c.Required && c.Shown)) set.set(c.Idx);
  }
  for (const TXOfferedComponent& c : Unplaced)
    if (c.Checked) set.set(c.Idx);
  return set;
}

// The same rule as Indexes, but unplaced components get no title.
std::vector<std::string> TXComponentChoice::Titles() const {
  std::vector<std::string> titles;
  for (const TXOfferedApp& app : Apps) {
    if (!app.Checked && !app.Required) continue;
    titles.push_back(app.Title);
    for (const TXOfferedComponent& c : app.Components)
      if (c.Checked || (c.Required && c.Shown)) titles.push_back(c.Title);
  }
  return titles;
}

// Index 0 and repeated indexes are skipped, so the first title of an index wins.
std::string TXComponentChoice::KnownNumbers() const {
  std::bitset<256> seen;
  std::string out;
  auto add = [&](uint8_t n, const std::string& title) {
    if (n == 0 || seen.test(n)) return;
    seen.set(n);
    out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + title;
  };
  for (const TXOfferedApp& app : Apps) {
    add(app.AppIdx, app.Title);
    for (const TXOfferedComponent& c : app.Components) add(c.Idx, c.Title);
  }
  for (const TXOfferedComponent& c : Unplaced) add(c.Idx, c.Title);
  return out.empty() ? "none besides 0" : out;
}

// A blank folder becomes empty; otherwise "a/../b" becomes "b" with a delimiter added.
std::string SessionFolder(const std::string& Folder) {
  if (Trim(Folder).empty()) return {};
  return WithTrailingDelimiter(std::filesystem::path(Folder).lexically_normal().string());
}

std::string DefaultInstallFolder(const TXInstall& Script, const TXInstallSession& Session) {
  // A reinstall folder wins and is returned without macro expansion.
  if (!Session.ReinstallFolder.empty()) return Session.ReinstallFolder;
  return ExpandMacros(Script.DefaultFolderName);
}

std::string DefaultGroupName(const TXInstall& Script) {
  return ExpandMacros(Script.DefaultGroupName);
}

// Needs both the script's flag and at least one desktop icon item.
bool OffersDesktopShortcut(const TXInstall& Script) {
  if (!Script.optShowCreateDesktopShortcut || !Script.Items) return false;
  for (int i = 0; i < Script.Items->Count(); ++i) {
    const auto* icon = dynamic_cast<const TXUIIconItem*>(Script.Items->Items(i));
    if (icon && icon->IsDesktop) return true;
  }
  return false;
}

bool DefaultDesktopIcons(const TXInstall& Script) {
  return !Script.DefaultGroupName.empty() && OffersDesktopShortcut(Script);
}

// Only fields given overwrite the session; a blank folder clears it through SessionFolder.
void WriteSessionChoices(const TXSessionChoices& Choices, TXInstallSession& Session) {
  if (Choices.Components) Session.SelectedComponents = Choices.Components->Indexes();
  if (Choices.Folder) Session.InstallFolder = SessionFolder(*Choices.Folder);
  if (Choices.Group) Session.GroupName = *Choices.Group;
  if (Choices.DesktopIcons) Session.CreateDesktopIcons = *Choices.DesktopIcons;
}

void ApplyDefaultChoices(const TXInstall& Script, TXInstallSession& Session,
                         std::vector<std::string>* Titles) {
  const TXComponentChoice choice = TXComponentChoice::Offer(Script, Session.LanguageID);
  if (Titles) *Titles = choice.Titles();
  WriteSessionChoices({.Components = &choice,
                       .Folder = DefaultInstallFolder(Script, Session),
                       .Group = DefaultGroupName(Script),
                       .DesktopIcons = DefaultDesktopIcons(Script)},
                      Session);
}

TXExpected<std::vector<std::string>, TXChoiceRefusal> ApplyChoices(const TXInstall& Script,
                                                                   const TXChoiceRequest& Request,
                                                                   TXInstallSession& Session) {
  TXComponentChoice choice = TXComponentChoice::Offer(Script, Session.LanguageID);
  // With ExactComponents only the named items and required ones remain.
  if (Request.ExactComponents) choice.UncheckAll();
  for (uint8_t n : Request.Components)
    if (!choice.Select(n))
      return TXUnexpected(
          TXChoiceRefusal{TXChoiceRefusal::UnknownComponent, UnknownComponentText(choice, n)});
  // A given folder is made absolute and normalized; an empty default with no given folder skips
  // the refusal check.
  std::string folder = DefaultInstallFolder(Script, Session);
  if (Request.Folder)
    folder = std::filesystem::absolute(*Request.Folder).lexically_normal().string();
  if (Request.Folder || !folder.empty())
    if (std::optional<std::string> refusal = InstallFolderRefusal(folder))
      return TXUnexpected(Request.Folder
                              ? TXChoiceRefusal{TXChoiceRefusal::GivenFolder, "--folder: " + *refusal}
                              : TXChoiceRefusal{TXChoiceRefusal::ProposedFolder,
                                                "the setup's folder: " + *refusal});

  // Written only after every check passed, so a refusal leaves the session as it was.
  WriteSessionChoices({.Components = &choice,
                       .Folder = folder,
                       .Group = Request.Group.value_or(DefaultGroupName(Script)),
                       .DesktopIcons = Request.DesktopIcons.value_or(DefaultDesktopIcons(Script))},
                      Session);
  return choice.Titles();
}

// Each part ends in a " " line; the folder and group parts appear only when set. With no titles
// AppTitle is the one bullet; the desktop line needs a script, the offer and the session's choice.
std::vector<TXSummaryLine> StartSummary(const TXInstall* Script, const TXInstallSession& Session,
                                        const std::vector<std::string>& Titles,
                                        const std::string& AppTitle) {
  std::vector<TXSummaryLine> lines;
  auto line = [&lines](std::string text, bool bullet = false) {
    lines.push_back({std::move(text), bullet});
  };
  if (!Session.InstallFolder.empty()) {
    line(LgWord(choiceword::DestinationFolder) + ":");
    line(Session.InstallFolder);
    line(" ");
  }
  if (!Session.GroupName.empty()) {
    line(LgWord(choiceword::StartMenuFolder) + ":");
    line(Session.GroupName);
    line(" ");
  }
  line(LgWord(choiceword::SelectedComponents) + ":");
  if (Titles.empty()) {
    line(AppTitle, true);
  } else {
    for (const std::string& title : Titles) line(title, true);
  }
  line(" ");
  if (Script && OffersDesktopShortcut(*Script) && Session.CreateDesktopIcons)
    line(LgWord(choiceword::DesktopShortcut));
  return lines;
}

// Example: "D:", "/opt/x/", " ", "S:", bullets "A" and "B", " ", "K" give "D: /opt/x/; S: A, B;
// K". A plain line after a heading ends it, so the next plain line starts a new part.
std::string SummaryOneLine(const std::vector<TXSummaryLine>& Lines) {
  std::string out;
  bool heading = false;  // the last line ended in ":"
  bool listed = false;   // a bullet was written since the heading
  for (const TXSummaryLine& l : Lines) {
    if (l.Text == " ") {  // the end of a part
      heading = listed = false;
      continue;
    }
    if (!l.Text.empty() && l.Text.back() == ':') {
      out += (out.empty() ? "" : "; ") + l.Text;
      heading = true;
      listed = false;
    } else if (heading) {
      out += (listed ? ", " : " ") + l.Text;
      listed = l.Bullet;
      if (!l.Bullet) heading = false;
    } else {
      out += (out.empty() ? "" : "; ") + l.Text;
    }
  }
  return out;
}
