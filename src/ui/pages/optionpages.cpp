/*
 * Builds and runs the setup wizard's option pages: components, destination folder, Start Menu
 * group with desktop shortcut, and the summary before installing. Each page frame builds its
 * controls in Init on top of TXInstallOptionFrame, which gives it a top panel with logo and title
 * and, where the page asks for it, a content panel below. Resized places the shared panels and
 * then calls the page's LayoutContent, which stacks the controls from the content panel's size;
 * UpdateTexts relabels and lays out again, since wrapped captions change height with the language.
 * On the init-page-data notification a page fills itself from the script, the session and the
 * run's requested choices. On the update-page-data notification it writes the user's choices back
 * into the session. Two free helpers list a folder's subfolders in language order and walk up a
 * path to the nearest folder a callback accepts.
 */
#include "ui/pages/optionpages.h"

#include <QCheckBox>
#include <QCollator>
#include <QLineEdit>
#include <QListWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFormat>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "framework/strutil.h"
#include "install/installfolder.h"
#include "install/items.h"
#include "install/macros.h"
#include "install/session.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "platform/folders.h"
#include "ui/controls/scaling.h"
#include "ui/pages/pagelook.h"
#include "wizard/choices.h"

X_CLASS_IMPL(TXInstallOptionFrame);
X_CLASS_IMPL(TXInstallComponentsFrm);
X_CLASS_IMPL(TXInstallFolderFrm);
X_CLASS_IMPL(TXInstallIconsFrm);
X_CLASS_IMPL(TXInstallStartFrm);

namespace fs = std::filesystem;

namespace {

std::string Word(uint32_t Id) {
  return LgWord(Id);
}

QString Q(const std::string& Text) {
  return QString::fromStdString(Text);
}

// Update and add-on scripts install into an existing folder, so the folder question names
// UpdateTitle and a folder picked in the tree is taken as it stands.
bool IsUpdateScript(const TXInstall& Script) {
  return Script.optAppUpdate || Script.optAppAddOn;
}

// The right margin of the content panels' controls (608 - 12 - 589).
constexpr int kRightMargin = 7;

// A panel without bevel and caption; with ParentBackground it paints nothing of its own.
TXPanel* PlainPanel(QWidget* Parent, const char* Name, bool ParentBackground) {
  auto* panel = new TXPanel(Parent);
  panel->setObjectName(Name);
  panel->BevelOuter = bvNone;
  panel->ShowCaption = false;
  panel->ParentBackground = ParentBackground;
  return panel;
}

// A label that wraps its words and takes the height of its text; Caption until UpdateTexts.
TXLabel* WrappedLabel(QWidget* Parent, const char* Name, const std::string& Caption) {
  auto* label = new TXLabel(Parent);
  label->setObjectName(Name);
  label->SetAutoSize(false);
  label->SetWordWrap(true);
  label->SetVerticalAutoSize(true);
  label->SetTransparent(true);
  label->SetCaption(Caption);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers.

std::vector<std::string> SubFolderNames(const std::string& Folder) {
  // Returns bare names, not paths; an empty Folder gives an empty list without touching the file
  // system.
  std::vector<std::string> names;
  std::error_code ec;
  if (Folder.empty()) return names;
  // The non-throwing forms are used: an error opening the folder or advancing ends the loop and
  // keeps the names gathered so far.
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // Files and entries whose type cannot be read are left out; is_directory follows symbolic
    // links, so a link to a folder is listed.
    if (!it->is_directory(typeError) || typeError) continue;
    names.push_back(it->path().filename().string());
  }
  // Letters in the order of the setup's language, without regard to case ("Ärzte" among the
  // A's), then the bytes, so that the order never depends on the file system's.
  const std::string iso = LgWord(kWordLgIso);
  // An empty language code falls back to English collation.
  QCollator collator(QLocale(Q(iso.empty() ? "en" : iso)));
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const int order = collator.compare(Q(a), Q(b));
    // Tie-break example: "Apps" and "apps" compare equal without case, so byte order decides and
    // "Apps" comes first ('A' < 'a').
    return order != 0 ? order < 0 : a < b;
  });
  return names;
}

// Tries Path, then each parent in turn, and returns the first folder Select accepts. An exception
// from Select counts as a refusal. An empty string comes back when nothing is accepted or Path is
// empty.
std::string SelectNearestFolder(const std::string& Path,
                                const std::function<bool(const std::string&)>& Select) {
  std::string folder = Path;
  while (!folder.empty()) {
    bool selected = false;
    try {
      selected = Select(folder);
    } catch (...) {
      selected = false;
    }
    if (selected) return folder;
    // The root is the last candidate, tried once.
    if (folder == "/") break;
    std::string parent = ParentFolder(folder);
    // "/" has no parent; a text without "/" has none either. Each step must get shorter.
    if (parent.size() >= folder.size()) break;
    folder = std::move(parent);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The shared frame.

void TXInstallOptionFrame::Init() {
  TXCustomInstallFrame::Init();
  TopPanel = PlainPanel(this, "TopPanel", true);
  LogoImage = CreatePageLogo(TopPanel, ScaledRect(12, 4, 48, 48), PageLogo());
  LogoImage->setObjectName("LogoImage");
  // The title sits 74 to the right of the panel's left edge, beside the 48 x 48 logo; a long title
  // ends in an ellipsis instead of wrapping.
  MainTitle = CreatePageLabel(TopPanel, ScaledRect(74, 4, 511, 48), 21, true, Qt::black);
  MainTitle->setObjectName("MainTitle");
  MainTitle->SetLayout(Qt::AlignVCenter);
  MainTitle->SetEllipsis(xepEndEllipsis);
  MainTitle->SetShadowColor(PanelColor());
  MainTitle->SetShadowDistance(1);
  MainTitle->SetAccessibleRole(QAccessible::Heading);
}

// Empty until Init has made the title.
std::string TXInstallOptionFrame::PageName() const {
  return MainTitle ? MainTitle->Caption() : std::string();
}

QColor TXInstallOptionFrame::PanelColor() const {
  // Without an engine the system button face colour is used.
  return QtColor(WizardEngine ? WizardEngine->PanelColor : clBtnFace);
}

// Only the pages that stack controls call this after the base Init; PlaceLabel and the folder,
// icons and start layouts depend on ContentPanel existing.
void TXInstallOptionFrame::AddContentPanel() {
  ContentPanel = PlainPanel(this, "ContentPanel", false);
  ContentPanel->SetColor(PanelColor());
}

// The frame less 8 on each side, starting below the 60-high top panel: a frame 624 wide gives a
// rectangle 608 wide from x 8, its top at 8 + 60 = 68, ending 8 above the frame's bottom.
QRect TXInstallOptionFrame::ContentRect() const {
  const int pad = Scaled(8);
  QRect inner = rect().adjusted(pad, pad, -pad, -pad);
  inner.setTop(inner.top() + Scaled(60));
  return inner;
}

// Returns until Init has made the top panel; each page's Init calls it again once its own controls
// exist. The title is as wide as the panel less its 74 offset, but never wider than 511 or
// narrower than 1.
void TXInstallOptionFrame::Resized() {
  if (!TopPanel) return;
  const int pad = Scaled(8);
  TopPanel->setGeometry(pad, pad, std::max(1, width() - 2 * pad), Scaled(60));
  MainTitle->resize(std::min(Scaled(511), std::max(1, TopPanel->width() - Scaled(74))),
                    Scaled(48));
  if (ContentPanel) ContentPanel->setGeometry(ContentRect());
  LayoutContent();
}


// Stretches Label from Left to the content panel's right margin and lets AdjustBounds give it the
// height of its wrapped text. It returns the first row below the label so the caller can stack the
// next control there: at scale 1 in a 608-wide panel, Left 12 gives width 608 - 12 - 7 = 589.
int TXInstallOptionFrame::PlaceLabel(TXLabel* Label, int Left, int Top) {
  const int width = std::max(1, ContentPanel->width() - Left - Scaled(kRightMargin));
  Label->setGeometry(Left, Top, width, Label->height());
  Label->AdjustBounds();
  return Label->geometry().bottom() + 1;
}

// ---------------------------------------------------------------------------------------------
// Components.

void TXInstallComponentsFrm::Init() {
  TXInstallOptionFrame::Init();
  // This page has no content panel: the scroll area sits directly on the frame and takes
  // ContentRect's place in LayoutContent.
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFocusPolicy(Qt::NoFocus);  // Tab goes to the boxes inside, not to the box
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list keeps the height it sets for itself, so the area scrolls vertically; LayoutContent
  // changes only the list's width.
  ScrollBox1->setWidgetResizable(false);
  QPalette p = ScrollBox1->palette();
  p.setColor(QPalette::Window, p.color(QPalette::Button));  // clBtnFace
  ScrollBox1->setPalette(p);
  // The viewport fills its own background, so it needs the button-face palette too, or the list
  // would sit on the base colour.
  ScrollBox1->viewport()->setAutoFillBackground(true);
  ScrollBox1->viewport()->setPalette(p);
  ComponentsList = new TXGroupCheckList();
  ComponentsList->setObjectName("ComponentsList");
  ComponentsList->ParentBackground = true;
  ScrollBox1->setWidget(ComponentsList);
  Resized();
}

void TXInstallComponentsFrm::LayoutContent() {
  if (!ScrollBox1) return;
  const QRect content = ContentRect();
  // The area is inset 12 on the left and right and 16 at the top, and runs to the bottom of
  // ContentRect: 608 wide gives 584.
  ScrollBox1->setGeometry(content.left() + Scaled(12), content.top() + Scaled(16),
                          std::max(1, content.width() - Scaled(24)),
                          std::max(1, content.height() - Scaled(16)));
  // The entries keep the width they were made for; the list follows the box's width, leaving
  // room for the scroll bar so that its appearing never covers a caption.
  const int width = std::max(
      1, ScrollBox1->width() - ScrollBox1->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  ComponentsList->resize(width, ComponentsList->height());
}

void TXInstallComponentsFrm::UpdateTexts() {
  MainTitle->SetCaption(Word(optionword::ComponentsTitle));
  ComponentsList->setAccessibleName(Q(Word(optionword::ComponentsTitle)));
}

// Fills only when NeedsInit allows; otherwise the boxes stay as the user left them.
void TXInstallComponentsFrm::ProcessInitPageDataNotification(IXNotification*) {
  if (!NeedsInit()) return;
  Fill();
}

// choice_ is the model behind the list. Groups are added in the order of choice_.Apps, and
// children in the order of the shown components. Hidden components get no box, which
// ProcessUpdatePageDataNotification relies on when it matches children to components by position.
// Without a script the list stays empty.
void TXInstallComponentsFrm::Fill() {
  ComponentsList->Clear();
  TXInstall* script = WizardEngine->Install.get();
  choice_ = script ? TXComponentChoice::Offer(*script, InstallSession().LanguageID)
                   : TXComponentChoice{};
  // The run's requested choices (a tour's command line, an answer file) are the boxes' start.
  if (const auto& request = WizardEngine->RequestedChoices; script && request) {
    // With ExactComponents the request is the whole selection, so the offered defaults are cleared
    // first; otherwise the requested numbers are added to the defaults.
    if (request->ExactComponents) choice_.UncheckAll();
    for (uint8_t n : request->Components) choice_.Select(n);
  }
  for (TXOfferedApp& app : choice_.Apps) {
    ComponentsList->AddGroup(app.Caption, app.Checked, app.Required,
                             const_cast<TXUIAppItem*>(app.App));
    for (TXOfferedComponent& c : app.Components)
      if (c.Shown)
        ComponentsList->AddChild(c.Title, c.Checked, c.Required,
                                 const_cast<TXUIComponentItem*>(c.Item));
  }
}

// Group g is matched to app g, up to the shorter of the two counts. Children are matched to shown
// components in order; hidden components keep their Checked, as does a shown component with no box
// left to read.
void TXInstallComponentsFrm::ProcessUpdatePageDataNotification(IXNotification*) {
  if (!WizardEngine) return;
  // The boxes into the model; the model says what is selected.
  const int groups = std::min<int>(ComponentsList->Count(), static_cast<int>(choice_.Apps.size()));
  for (int g = 0; g < groups; ++g) {
    TXOfferedApp& app = choice_.Apps[static_cast<size_t>(g)];
    app.Checked = ComponentsList->IsChecked(g);
    const TXCheckItem group = ComponentsList->GetItem(g);
    size_t child = 0;
    for (TXOfferedComponent& c : app.Components) {
      if (!c.Shown) continue;
      if (child < group.Children.size()) c.Checked = group.Children[child].CheckBox->isChecked();
      ++child;
    }
  }
  // The start page builds its summary from these lines, so they are replaced, not added to.
  TStringList& items = *WizardEngine->SelectedItems;
  items.ClearLines();
  for (const std::string& title : choice_.Titles()) items.Add(title);
  WriteSessionChoices({.Components = &choice_}, InstallSession());
}

// ---------------------------------------------------------------------------------------------
// Folder.

void TXInstallFolderFrm::Init() {
  TXInstallOptionFrame::Init();
  AddContentPanel();
  // Panel1 holds the question and the edit with the parent's background showing through; the
  // tree's box is placed below it.
  Panel1 = PlainPanel(ContentPanel, "Panel1", true);
  FolderAppLabel =
      WrappedLabel(Panel1, "FolderAppLabel", "Setup will install %s in the following folder.");
  DestFolderEdit = new QLineEdit(Panel1);
  DestFolderEdit->setObjectName("DestFolderEdit");
  DestFolderTree = new TXShellTreeView(ContentPanel);
  DestFolderTree->setObjectName("DestFolderTree");
  DestFolderBox = new TXViewFrame(DestFolderTree, ContentPanel);
  DestFolderBox->setObjectName("DestFolderBox");
  Resized();
}

// The edit sits at 40, or 3 below a question that wrapped lower. The panel is at least 66 high,
// and the tree starts 6 below it, at least 40 high. At scale 1 a one-line question gives an edit
// at 40, 21 high, so the panel is max(66, 40 + 21 + 5) = 66 and the tree starts at 72.
void TXInstallFolderFrm::LayoutContent() {
  if (!Panel1) return;
  const int w = ContentPanel->width();
  const int edit = std::max(Scaled(21), DestFolderEdit->sizeHint().height());
  const int label = PlaceLabel(FolderAppLabel, Scaled(12), Scaled(16));  // Panel1 is as wide
  const int editTop = std::max(Scaled(40), label + Scaled(3));
  DestFolderEdit->setGeometry(Scaled(12), editTop,
                              std::max(1, w - Scaled(12) - Scaled(kRightMargin)), edit);
  const int panelHeight = std::max(Scaled(66), editTop + edit + Scaled(5));
  Panel1->setGeometry(0, 0, w, panelHeight);
  const int treeTop = panelHeight + Scaled(6);
  DestFolderBox->setGeometry(Scaled(12), treeTop,
                             std::max(1, w - Scaled(12) - Scaled(kRightMargin)),
                             std::max(Scaled(40), ContentPanel->height() - treeTop));
}

// Without an engine the new-install text gets an empty name, and a fresh install names AppTitle.
// An update or add-on names UpdateTitle and chooses its text by whether the session found a folder
// to reinstall into.
std::string TXInstallFolderFrm::FolderQuestion() const {
  if (!WizardEngine) return FormatText(Word(optionword::FolderNew), {""});
  const TXInstall* script = WizardEngine->Install.get();
  if (!script || !IsUpdateScript(*script))
    return FormatText(Word(optionword::FolderNew), {WizardEngine->AppTitle});
  return FormatText(Word(InstallSession().ReinstallFolder.empty() ? optionword::FolderUpdateMissing
                                                                  : optionword::FolderUpdateFound),
                    {script->UpdateTitle});
}

void TXInstallFolderFrm::UpdateTexts() {
  MainTitle->SetCaption(Word(optionword::FolderTitle));
  FolderAppLabel->SetCaption(FolderQuestion());
  DestFolderEdit->setAccessibleName(Q(Word(optionword::DestinationFolder)));
  DestFolderTree->setAccessibleName(Q(Word(pageword::Folders)));
  // Laid out again because the question's height changes with its wording.
  LayoutContent();
}

// Acts only when NeedsInit allows and the script has a default folder name. Unhooking the tree's
// handler makes the next Shown select the folder of the new text in the tree before hooking it
// again.
void TXInstallFolderFrm::ProcessInitPageDataNotification(IXNotification*) {
  if (!NeedsInit()) return;
  const TXInstall* script = WizardEngine->Install.get();
  if (!script || script->DefaultFolderName.empty()) return;
  DestFolderTree->OnChange = nullptr;
  const auto& request = WizardEngine->RequestedChoices;
  // A requested folder is made absolute against the working directory and normalised, so "a/../b"
  // becomes "b" under the working directory; otherwise the engine proposes one.
  DestFolderEdit->setText(
      Q(request && request->Folder
            ? std::filesystem::absolute(*request->Folder).lexically_normal().string()
            : WizardEngine->ProposedFolder()));
  FolderAppLabel->SetCaption(FolderQuestion());
  LayoutContent();
}

// Does its work only while the tree is unhooked. It syncs the tree to the edit's text first and
// hooks the handler afterwards, so that selecting in the tree cannot rewrite the text being
// synced. The callback accepts every folder, so a parent is tried only when SetPath throws.
void TXInstallFolderFrm::Shown() {
  if (DestFolderTree->OnChange) return;
  const std::string text = DestFolderEdit->text().toStdString();
  if (!text.empty()) {
    SelectNearestFolder(text, [this](const std::string& folder) {
      DestFolderTree->SetPath(folder);
      return true;
    });
  }
  DestFolderTree->OnChange = [this](TXShellTreeView* Sender, const QModelIndex& Node) {
    Guarded([&] { DestFolderTreeChange(Sender, Node); });
  };
}

// For a fresh install the script's DefaultFolderExt is appended after a trailing delimiter, so
// picking a parent folder proposes the product's own subfolder inside it; updates keep the folder
// as picked.
void TXInstallFolderFrm::DestFolderTreeChange(TXShellTreeView*, const QModelIndex& Node) {
  std::string folder = DestFolderTree->FolderOf(Node);
  if (folder.empty()) return;  // the computer node names no folder
  const TXInstall* script = WizardEngine ? WizardEngine->Install.get() : nullptr;
  if (script && !IsUpdateScript(*script))
    folder = WithTrailingDelimiter(folder) + script->DefaultFolderExt;
  DestFolderEdit->setText(Q(folder));
}

// Keeps the user on the page while InstallFolderRefusal gives a reason: the reason is shown as a
// warning and the focus returns to the edit. Without an engine it never holds the user back.
bool TXInstallFolderFrm::QueryNext() {
  if (!WizardEngine) return true;
  const std::optional<std::string> refusal =
      InstallFolderRefusal(DestFolderEdit->text().toStdString());
  if (!refusal) return true;
  MessageBox(*refusal, Word(optionword::FolderTitle), kIconWarning, TXCmdOK::StaticClass(), kTagOK);
  DestFolderEdit->setFocus();
  return false;
}

void TXInstallFolderFrm::ProcessUpdatePageDataNotification(IXNotification*) {
  // An empty text stays empty, and the run refuses it.
  WriteSessionChoices({.Folder = DestFolderEdit->text().toStdString()}, InstallSession());
}

// ---------------------------------------------------------------------------------------------
// Icons.

void TXInstallIconsFrm::Init() {
  TXInstallOptionFrame::Init();
  AddContentPanel();
  Label1 = WrappedLabel(ContentPanel, "Label1",
                        "Setup will add program icons to the Start Menu Folder listed below.");
  Label2 = WrappedLabel(
      ContentPanel, "Label2",
      "You may type a new folder name, or select one from  the existing Folders list.");
  Label3 = WrappedLabel(ContentPanel, "Label3", "Start Menu Folder");
  StartMenuFolderEdit = new QLineEdit(ContentPanel);
  StartMenuFolderEdit->setObjectName("StartMenuFolderEdit");
  Label4 = WrappedLabel(ContentPanel, "Label4", "Existing Folders");
  ExistingFoldersList = new QListWidget(ContentPanel);
  ExistingFoldersList->setObjectName("ExistingFoldersList");
  ExistingFoldersBox = new TXViewFrame(ExistingFoldersList, ContentPanel);
  ExistingFoldersBox->setObjectName("ExistingFoldersBox");
  ExistingFoldersList->setSelectionMode(QAbstractItemView::SingleSelection);
  // Selection changes cover the keyboard. Clicks are handled too, because clicking the entry that
  // is already selected changes no selection but must still copy it over text the user has typed
  // since.
  QObject::connect(ExistingFoldersList, &QListWidget::itemSelectionChanged, ExistingFoldersList,
                   [this] { Guarded([this] { ExistingFoldersListClick(); }); });
  QObject::connect(ExistingFoldersList, &QListWidget::itemClicked, ExistingFoldersList,
                   [this](QListWidgetItem*) { Guarded([this] { ExistingFoldersListClick(); }); });
  CreateShortcutChk = new QCheckBox(ContentPanel);
  CreateShortcutChk->setObjectName("CreateShortcutChk");
  CreateShortcutChk->setText("Create Desktop Shortcut");
  // Ticked until ProcessInitPageDataNotification applies a request.
  CreateShortcutChk->setChecked(true);
  Resized();
}

void TXInstallIconsFrm::LayoutContent() {
  if (!Label1) return;
  const int w = ContentPanel->width();
  // The captions at the left keep to one line: the fields start at 128, or further right when a
  // language's caption needs the room.
  const QFontMetrics metrics(Label3->font());
  // At scale 1, captions 90 wide keep the fields at 128 (12 + 90 + 10 = 112); captions 130 wide
  // move them to 152. The captions get the field's left less 16.
  const int captions = std::max(metrics.horizontalAdvance(Q(Label3->Caption())),
                                metrics.horizontalAdvance(Q(Label4->Caption())));
  const int fieldLeft = std::max(Scaled(128), Scaled(12) + captions + Scaled(10));
  const int fieldWidth = std::max(1, w - fieldLeft - Scaled(15));  // 465 of 608
  const int captionWidth = fieldLeft - Scaled(12) - Scaled(4);
  const int l1 = PlaceLabel(Label1, Scaled(12), Scaled(16));
  const int l2 = PlaceLabel(Label2, Scaled(12), std::max(Scaled(38), l1 + Scaled(6)));
  // When Label2 wraps below its usual place, the edit and the list move down by as much as
  // Label2's bottom plus 14 passes 68: a bottom at 54 gives 0, a bottom at 70 gives 16.
  const int shift = std::max(0, l2 + Scaled(14) - Scaled(68));
  const int edit = std::max(Scaled(21), StartMenuFolderEdit->sizeHint().height());
  const int editTop = Scaled(68) + shift;
  StartMenuFolderEdit->setGeometry(fieldLeft, editTop, fieldWidth, edit);
  Label3->setGeometry(Scaled(12), editTop + Scaled(3), captionWidth, Label3->height());
  Label3->AdjustBounds();
  const int listTop = Scaled(96) + shift;
  Label4->setGeometry(Scaled(12), listTop + Scaled(1), captionWidth, Label4->height());
  Label4->AdjustBounds();
  const int box = std::max(Scaled(17), CreateShortcutChk->sizeHint().height());
  // The box keeps its place at the bottom (266 of 302); the list gives up what the labels took.
  const int boxTop = std::max(ContentPanel->height() - Scaled(36), listTop + Scaled(60));
  ExistingFoldersBox->setGeometry(fieldLeft, listTop, fieldWidth,
                                  std::max(Scaled(40), boxTop - Scaled(13) - listTop));
  // A check box taller than 17 is centred on the 17-high row; it is at least 345 wide or as wide
  // as its text needs, and never wider than the fields.
  CreateShortcutChk->setGeometry(fieldLeft, boxTop - (box - Scaled(17)) / 2,
                                 std::min(fieldWidth, std::max(Scaled(345),
                                                               CreateShortcutChk->sizeHint().width())),
                                 box);
}

void TXInstallIconsFrm::UpdateTexts() {
  MainTitle->SetCaption(Word(optionword::IconsTitle));
  Label1->SetCaption(Word(optionword::IconsExplain));
  Label2->SetCaption(Word(optionword::IconsTypeOrSelect));
  Label3->SetCaption(Word(optionword::StartMenuFolder));
  Label4->SetCaption(Word(optionword::ExistingFolders));
  CreateShortcutChk->setText(Q(Word(optionword::DesktopShortcut)));
  StartMenuFolderEdit->setAccessibleName(Q(Word(optionword::StartMenuFolder)));
  ExistingFoldersList->setAccessibleName(Q(Word(optionword::ExistingFolders)));
  LayoutContent();
}

// Acts only when NeedsInit allows and the script has a default group name. The existing folders
// are the subfolders of the user's programs folder, in language order. The shortcut box is shown
// only when the script offers it, and a requested group or desktop-icons choice replaces the
// default.
void TXInstallIconsFrm::ProcessInitPageDataNotification(IXNotification*) {
  if (!NeedsInit()) return;
  const TXInstall* script = WizardEngine->Install.get();
  if (!script || script->DefaultGroupName.empty()) return;
  ExistingFoldersList->clear();
  for (const std::string& name :
       SubFolderNames(platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, false)))
    ExistingFoldersList->addItem(Q(name));
  CreateShortcutChk->setVisible(OffersDesktopShortcut(*script));
  const auto& request = WizardEngine->RequestedChoices;
  StartMenuFolderEdit->setText(
      Q(request && request->Group ? *request->Group : DefaultGroupName(*script)));
  if (request && request->DesktopIcons) CreateShortcutChk->setChecked(*request->DesktopIcons);
}

void TXInstallIconsFrm::ExistingFoldersListClick() {
  QListWidgetItem* item = ExistingFoldersList->currentItem();
  // Copies only an entry that is both current and selected; a selection change that clears the
  // selection copies nothing.
  if (item && item->isSelected()) StartMenuFolderEdit->setText(item->text());
}

void TXInstallIconsFrm::ProcessUpdatePageDataNotification(IXNotification*) {
  // A box the script does not offer is no choice of the user's: the proposal holds.
  const TXInstall* script = WizardEngine ? WizardEngine->Install.get() : nullptr;
  // Without a script the box's tick is written as it stands.
  WriteSessionChoices(
      {.Group = StartMenuFolderEdit->text().toStdString(),
       .DesktopIcons = script && !OffersDesktopShortcut(*script) ? DefaultDesktopIcons(*script)
                                                                 : CreateShortcutChk->isChecked()},
      InstallSession());
}

// ---------------------------------------------------------------------------------------------
// Start.

void TXInstallStartFrm::Init() {
  TXInstallOptionFrame::Init();
  AddContentPanel();
  Label9 = WrappedLabel(ContentPanel, "Label9", "If you want to change any settings click Back.");
  Label5 = WrappedLabel(ContentPanel, "Label5",
                        "If you are satisfied, click Install to begin copying files.");
  Label10 = WrappedLabel(ContentPanel, "Label10", "Current Settings:");
  SettingsRE = new TXFramedView<QTextEdit>(ContentPanel);
  SettingsRE->setObjectName("SettingsRE");
  SettingsRE->setReadOnly(true);
  // The vertical bar is always there, so the width for the text does not change as the summary
  // grows.
  SettingsRE->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SettingsRE->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette p = SettingsRE->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));  // clBtnFace
  SettingsRE->setPalette(p);
  Resized();
}

// Each label takes its usual row or 6 below the previous label's bottom, whichever is lower. The
// view starts at 84 or 8 below Label10, at least 60 high, with a 4 inset on the left rather than
// the labels' 12.
void TXInstallStartFrm::LayoutContent() {
  if (!Label9) return;
  const int l9 = PlaceLabel(Label9, Scaled(12), Scaled(16));
  const int l5 = PlaceLabel(Label5, Scaled(12), std::max(Scaled(38), l9 + Scaled(6)));
  const int l10 = PlaceLabel(Label10, Scaled(12), std::max(Scaled(60), l5 + Scaled(6)));
  const int top = std::max(Scaled(84), l10 + Scaled(8));
  SettingsRE->setGeometry(Scaled(4), top,
                          std::max(1, ContentPanel->width() - Scaled(4) - Scaled(kRightMargin)),
                          std::max(Scaled(60), ContentPanel->height() - top));
}

void TXInstallStartFrm::UpdateTexts() {
  MainTitle->SetCaption(Word(optionword::StartTitle));
  Label9->SetCaption(Word(optionword::StartBack));
  Label5->SetCaption(Word(optionword::StartInstall));
  Label10->SetCaption(Word(optionword::CurrentSettings) + ":");
  SettingsRE->setAccessibleName(Q(Word(optionword::CurrentSettings)));
  LayoutContent();
}

// Runs on every init notification with no NeedsInit check, so the summary is rebuilt from the
// current choices each time the page is entered.
void TXInstallStartFrm::ProcessInitPageDataNotification(IXNotification*) {
  SettingsRE->clear();
  QFont summary = AppFonts().DefaultFont;
  summary.setPixelSize(Scaled(12));  // 9 points at 96 dpi
  SettingsRE->document()->setDefaultFont(summary);
  SettingsRE->document()->setIndentWidth(Scaled(20));

  QTextCursor cursor(SettingsRE->document());
  std::vector<std::string> titles;
  // The component titles the components page stored in SelectedItems.
  if (WizardEngine) titles = WizardEngine->SelectedItems->Lines();
  const std::vector<TXSummaryLine> lines =
      StartSummary(WizardEngine ? WizardEngine->Install.get() : nullptr, InstallSession(), titles,
                   WizardEngine ? WizardEngine->AppTitle : std::string());
  QTextListFormat bullets;
  bullets.setStyle(QTextListFormat::ListDisc);
  bullets.setIndent(1);
  bool first = true;
  bool inList = false;
  // Consecutive bullet lines form one list; a plain line after anything but the first line opens a
  // plain block and ends the list; the first line writes into the document's existing block. For
  // plain, bullet, bullet, plain the result is a plain block, a two-entry list and a plain block.
  for (const TXSummaryLine& l : lines) {
    if (l.Bullet && !inList) {
      cursor.insertList(bullets);  // a new block, the list's first entry
      inList = true;
    } else if (l.Bullet) {
      cursor.insertBlock();
    } else if (!first) {
      cursor.insertBlock(QTextBlockFormat());  // a fresh block format: outside the list
      inList = false;
    }
    first = false;
    cursor.insertText(Q(l.Text));
  }
  // Scrolls the summary back to its top after the insertions.
  SettingsRE->moveCursor(QTextCursor::Start);
}
