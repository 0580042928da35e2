/*
 * Shows a folder tree on a QStandardItemModel whose items carry each folder's path and a filled
 * flag in user roles. Refresh builds the computer node and one node per existing top folder. A
 * folder with a visible sub-folder gets an empty placeholder child so it shows an expand arrow,
 * and the expanded signal runs Fill, which swaps the placeholder for the real sub-folders. SetPath
 * walks down by filling each node on its way. The current index, held_ and quiet_ together move
 * the selected node aside while the view lacks the focus, without reporting a change.
 */
#include "ui/controls/shelltree.h"

#include <QFileIconProvider>
#include <QSysInfo>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStorageInfo>
#include <algorithm>
#include <filesystem>

#include "ui/controls/controls.h"
#include "ui/controls/scaling.h"

X_CLASS_IMPL(TXShellTreeView);

namespace fs = std::filesystem;

namespace {

constexpr int kFolderRole = Qt::UserRole + 1;  // the folder's path (std::string as QString)
constexpr int kFilledRole = Qt::UserRole + 2;  // the children were read
// Marks the dummy child that makes an unread folder expandable; Fill removes it.
constexpr int kPlaceholderRole = Qt::UserRole + 3;

// A model whose names cannot be changed by editing: the tree never renames a folder.
class TFolderModel : public QStandardItemModel {
 public:
  using QStandardItemModel::QStandardItemModel;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    // An editor commits through EditRole, so every typed name is dropped here; other roles pass
    // through.
    if (role == Qt::EditRole) return false;
    return QStandardItemModel::setData(index, value, role);
  }
};

// The visible sub-folders of Folder, sorted without regard to case; none when unreadable.
std::vector<std::string> SubFolders(const std::string& Folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
  // An error opening or advancing the listing ends the loop, keeping the names read so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code dirEc;
    // The entry's is_directory follows symbolic links, so a link to a folder is listed as a
    // folder.
    if (it->is_directory(dirEc)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = QString::compare(QString::fromStdString(a), QString::fromStdString(b),
                             Qt::CaseInsensitive);
    // Names equal without case fall back to a byte compare, so "Docs" sorts before "docs" and the
    // order is fixed.
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

bool HasSubFolder(const std::string& Folder) {
  std::error_code ec;
  fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code dirEc;
    if (!name.empty() && name[0] != '.' && it->is_directory(dirEc)) return true;
  }
  return false;
}

std::string Join(const std::string& Folder, const std::string& Name) {
  // Avoids a double slash under the root: "/" and "usr" give "/usr".
  return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

// The path normalised: absolute, no "." or "..", no trailing "/" (except the root).
std::string Normal(const std::string& Path) {
  // Lexical only, so nothing is read from disk: "/a/./b/../c/" becomes "/a/c", and "/" stays "/".
  std::string p = fs::path(Path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Whether Folder lies in (or is) Top; answers the components below Top.
bool Below(const std::string& Top, const std::string& Folder, std::vector<std::string>& Rest) {
  Rest.clear();
  if (Folder == Top) return true;
  std::string prefix = Top == "/" ? "/" : Top + "/";
  if (Folder.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = Folder.substr(prefix.size());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    // Empty components are skipped; "/home/u/docs/x" below "/home/u" gives docs and x.
    if (slash > start) Rest.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return true;
}

}  // namespace

TXShellTreeView::TXShellTreeView(QWidget* parent) : QTreeView(parent), model_(new TFolderModel(this)) {
  setModel(model_);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(Scaled(19));
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  QObject::connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    Fill(model_->itemFromIndex(index));
  });
}

TXShellTreeView::~TXShellTreeView() = default;

void TXShellTreeView::EnsureBuilt() const {
  if (built_) return;
  // The const getters build lazily, so the first one casts away const to run Refresh.
  const_cast<TXShellTreeView*>(this)->Refresh();
}

const std::vector<std::string>& TXShellTreeView::Roots() const {
  EnsureBuilt();
  return roots_;
}

QStandardItemModel* TXShellTreeView::Model() const {
  EnsureBuilt();
  return model_;
}

void TXShellTreeView::showEvent(QShowEvent* event) {
  EnsureBuilt();
  QTreeView::showEvent(event);
}

std::vector<std::string> TXShellTreeView::DefaultRoots() {
  std::vector<std::string> roots{"/"};
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string h = Normal(home);
    // A home that is the root itself would repeat "/", so it is left out.
    if (h != "/") roots.push_back(h);
  }
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    if (!v.isValid() || !v.isReady()) continue;
    // Only volumes backed by a device under /dev become roots; the find keeps a mount point that
    // is already listed from appearing twice.
    if (!v.device().startsWith("/dev/")) continue;
    std::string root = Normal(v.rootPath().toStdString());
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

void TXShellTreeView::SetRoots(std::vector<std::string> Roots) {
  roots_.clear();
  for (const std::string& r : Roots) roots_.push_back(Normal(r));
  rootsKnown_ = true;
  Refresh();
}

void TXShellTreeView::SetReadOnly(bool Value) {
  readOnly_ = Value;
  setEditTriggers(Value ? QAbstractItemView::NoEditTriggers : QAbstractItemView::EditKeyPressed);
}

namespace {

TXShellTreeView::TNodeIcons& NodeIconSource() {
  static TXShellTreeView::TNodeIcons source;
  return source;
}

}  // namespace

void TXShellTreeView::SetNodeIcons(TNodeIcons Source) {
  NodeIconSource() = std::move(Source);
}

QIcon TXShellTreeView::NodeIcon(TXTreeNodeKind Kind) {
  // An empty source, or one that answers a null icon for a kind, falls back to the platform icon.
  if (const TNodeIcons& source = NodeIconSource()) {
    QIcon icon = source(Kind);
    if (!icon.isNull()) return icon;
  }
  static QFileIconProvider icons;
  switch (Kind) {
    case TXTreeNodeKind::Computer:
      return icons.icon(QFileIconProvider::Computer);
    case TXTreeNodeKind::Drive:
      return icons.icon(QFileIconProvider::Drive);
    default:
      return icons.icon(QFileIconProvider::Folder);
  }
}

QStandardItem* TXShellTreeView::AddFolder(QStandardItem* Parent, const std::string& Folder,
                                          const QString& Text, TXTreeNodeKind Kind) {
  auto* item = new QStandardItem(Text);
  item->setData(QString::fromStdString(Folder), kFolderRole);
  item->setData(false, kFilledRole);
  item->setIcon(NodeIcon(Kind));
  item->setEditable(true);
  // Each folder added is listed once here to decide the arrow, so filling a folder with N
  // sub-folders reads N more folders.
  if (HasSubFolder(Folder)) {
    auto* placeholder = new QStandardItem();
    placeholder->setData(true, kPlaceholderRole);
    placeholder->setEditable(false);
    item->appendRow(placeholder);
  }
  Parent->appendRow(item);
  return item;
}

void TXShellTreeView::Refresh() {
  if (!rootsKnown_) {
    roots_ = DefaultRoots();
    rootsKnown_ = true;
  }
  built_ = true;
  // Clearing drops every node, which also invalidates the current index and held_.
  model_->clear();
  auto* computer =
      new QStandardItem(NodeIcon(TXTreeNodeKind::Computer), QSysInfo::machineHostName());
  computer->setEditable(false);
  // The computer node has no folder, so it is marked filled to keep Fill from reading it.
  computer->setData(true, kFilledRole);
  model_->appendRow(computer);
  std::string home = std::getenv("HOME") ? Normal(std::getenv("HOME")) : std::string();
  for (const std::string& root : roots_) {
    std::error_code ec;
    // A root that is missing or not a folder gets no node.
    if (!fs::is_directory(root, ec)) continue;
    QString text = QString::fromStdString(root);
    TXTreeNodeKind kind = root == "/" ? TXTreeNodeKind::Drive : TXTreeNodeKind::Folder;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
      // A root that is a mount point with a display name is shown as "name (path)" and drawn as a
      // drive; if several volumes match, the last one's name is kept.
      if (root != "/" && Normal(v.rootPath().toStdString()) == root && !v.displayName().isEmpty()) {
        text = v.displayName() + " (" + QString::fromStdString(root) + ")";
        kind = TXTreeNodeKind::Drive;
      }
    }
    AddFolder(computer, root, text, kind);
  }
  expand(computer->index());
}

void TXShellTreeView::Fill(QStandardItem* Item) {
  if (!Item || Item->data(kFilledRole).toBool()) return;
  // Setting the flag first means a node is read only once, even if it turns out empty; an
  // unreadable folder loses its placeholder and ends with no children.
  Item->setData(true, kFilledRole);
  Item->removeRows(0, Item->rowCount());
  std::string folder = Item->data(kFolderRole).toString().toStdString();
  for (const std::string& name : SubFolders(folder))
    AddFolder(Item, Join(folder, name), QString::fromStdString(name), TXTreeNodeKind::Folder);
}

std::string TXShellTreeView::FolderOf(const QModelIndex& Node) const {
  if (!Node.isValid()) return {};
  return Node.data(kFolderRole).toString().toStdString();
}

std::string TXShellTreeView::Path() const {
  return FolderOf(SelectedNode());
}

QModelIndex TXShellTreeView::SelectedNode() const {
  return currentIndex().isValid() ? currentIndex() : QModelIndex(held_);
}

void TXShellTreeView::HoldUnlessFocused() {
  if (hasFocus() || !currentIndex().isValid()) return;
  held_ = currentIndex();
  quiet_ = true;
  // quiet_ keeps currentChanged from reporting this clearing, and NoUpdate leaves the selection
  // itself unchanged.
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  quiet_ = false;
}

void TXShellTreeView::focusInEvent(QFocusEvent* event) {
  if (!currentIndex().isValid() && held_.isValid()) {
    quiet_ = true;
    // Restored before the base handler runs, so the base handler finds the held node current; no
    // change is reported.
    selectionModel()->setCurrentIndex(held_, QItemSelectionModel::NoUpdate);
    quiet_ = false;
  }
  held_ = QPersistentModelIndex();
  QTreeView::focusInEvent(event);
}

void TXShellTreeView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  HoldUnlessFocused();
}

void TXShellTreeView::SetPath(const std::string& Folder) {
  std::error_code ec;
  // Checked before the tree is built, so a bad path raises without building anything.
  if (Folder.empty() || Folder[0] != '/' || !fs::is_directory(Folder, ec))
    throw EFolderNotReachable(Folder);
  EnsureBuilt();
  std::string target = Normal(Folder);
  // The deepest top folder that holds the target.
  QStandardItem* computer = model_->item(0);
  QStandardItem* node = nullptr;
  std::vector<std::string> rest, best;
  size_t bestLength = 0;
  for (int i = 0; computer && i < computer->rowCount(); ++i) {
    QStandardItem* top = computer->child(i);
    std::string path = top->data(kFolderRole).toString().toStdString();
    // The longest matching top folder wins: for roots "/" and "/home/u" and target "/home/u/docs",
    // both match but "/home/u" (length 7) beats "/", leaving rest {docs}.
    if (Below(path, target, rest) && (!node || path.size() > bestLength)) {
      node = top;
      best = rest;
      bestLength = path.size();
    }
  }
  if (!node) throw EFolderNotReachable(Folder);
  for (const std::string& name : best) {
    // Each step reads the node first, so a folder never expanded still yields its children; a
    // hidden or vanished name finds no child and raises.
    Fill(node);
    QStandardItem* next = nullptr;
    for (int i = 0; i < node->rowCount(); ++i) {
      QStandardItem* child = node->child(i);
      if (child->data(kFolderRole).toString().toStdString() == Join(
              node->data(kFolderRole).toString().toStdString(), name)) {
        next = child;
        break;
      }
    }
    if (!next) throw EFolderNotReachable(Folder);
    node = next;
  }
  for (QStandardItem* up = node->parent(); up; up = up->parent()) expand(up->index());
  // This reports the change through currentChanged; without the focus, the node is then held aside
  // at once.
  setCurrentIndex(node->index());
  scrollTo(node->index());
}

void TXShellTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  if (quiet_) return;
  held_ = QPersistentModelIndex();
  if (OnChange) OnChange(this, current);
  std::string folder = FolderOf(current);
  // The computer node has no folder, so only OnChange hears about it.
  if (current.isValid() && !folder.empty() && OnPathChanged) OnPathChanged(this, folder);
  // A node made current while the view lacks the focus, for instance by SetPath, is moved aside
  // right after it is reported.
  HoldUnlessFocused();
}

void TXShellTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTreeView::closeEditor(editor, hint);
  const QModelIndex node = SelectedNode();
  std::string folder = FolderOf(node);
  // Runs whether the edit was committed or cancelled; the name itself never changes, since the
  // model refuses edited names.
  if (node.isValid() && !folder.empty() && OnPathChanged) OnPathChanged(this, folder);
}

void TXShellTreeView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    QModelIndex index = indexAt(event->pos());
    // A right click on empty space selects nothing; either way the event is consumed and not
    // passed to the base view.
    if (index.isValid()) setCurrentIndex(index);
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}
