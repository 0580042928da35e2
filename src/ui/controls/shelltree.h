//===- ui/controls/shelltree.h - The folder tree -*- C++ -*-===//
//
// TXShellTreeView shows the machine's folders (folders only; names starting with "." are
// hidden). Its one top node is the computer (named after the host; it has no folder) and is
// expanded; below it are the top folders (Roots): "/", the user's home and the mounted volumes
// (QStorageInfo, devices under /dev). The model is lazy and synchronous: the top folders are
// found and the tree is built when the view is first shown (or first asked for its model, its
// roots or a path), a folder is read when its node is expanded (or when SetPath walks through
// it), never in the background, and nothing refreshes by itself. Indent Scaled(19); no expand
// buttons at the top level; a right click selects the node under the mouse.
//
//   Path (read)   the selected node's folder, "" when the node has none.
//   SetPath(p)    expands the tree down to the existing folder p and selects it; a folder the
//                 tree cannot reach (missing, not a folder, hidden, outside the top folders)
//                 raises EFolderNotReachable and leaves the selection as it was.
//   OnChange(Sender, Node)      after every change of the selected node;
//   OnPathChanged(Sender, Path) then, when the node has a folder;
//                 also after an in-place label edit ends, for the selected node.
// In-place editing (F2, unless ReadOnly) never renames a folder on disk: the tree only reads,
// and an edited name is refused.
//
// The selected node is the view's current index only while the view has the focus: without
// the focus it is held aside (SelectedNode) and comes back when the focus does, with no change
// reported. So assistive technology, which takes a view's current node for the focused one,
// never sees a focused folder beside the control that has the focus.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/controls/skin.h"

class QStandardItem;
class QStandardItemModel;

class EFolderNotReachable : public std::runtime_error {
 public:
  explicit EFolderNotReachable(const std::string& Path)
      : std::runtime_error("The folder cannot be reached: " + Path) {}
};

// The kinds of node the tree draws an icon for.
enum class TXTreeNodeKind { Computer, Drive, Folder };

class TXShellTreeView : public QTreeView, public TXSkinned {
  X_CLASS(TXShellTreeView, TXSkinned)
 public:
  explicit TXShellTreeView(QWidget* parent = nullptr);
  ~TXShellTreeView() override;

  // The icons of the nodes: the platform's (QFileIconProvider) unless a program gives its own
  // pictures here, each kind once (an icon with a picture at 1x and one at 2x, so that the
  // nearest is drawn at the screen's scale). Given before a tree is built; main thread.
  using TNodeIcons = std::function<QIcon(TXTreeNodeKind Kind)>;
  static void SetNodeIcons(TNodeIcons Source);
  static QIcon NodeIcon(TXTreeNodeKind Kind);

  std::function<void(TXShellTreeView* Sender, const QModelIndex& Node)> OnChange;
  std::function<void(TXShellTreeView* Sender, const std::string& Path)> OnPathChanged;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);

  std::string Path() const;
  void SetPath(const std::string& Folder);
  // The selected node: the current index, or the one held aside while the view has no focus.
  QModelIndex SelectedNode() const;
  // The folder of a node ("" for the computer node).
  std::string FolderOf(const QModelIndex& Node) const;

  // The top folders; SetRoots rebuilds the tree (Refresh).
  static std::vector<std::string> DefaultRoots();
  const std::vector<std::string>& Roots() const;
  void SetRoots(std::vector<std::string> Roots);
  void Refresh();
  QStandardItemModel* Model() const;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Builds the tree once, with the default top folders unless SetRoots gave others.
  void EnsureBuilt() const;
  void Fill(QStandardItem* Item);
  QStandardItem* AddFolder(QStandardItem* Parent, const std::string& Folder, const QString& Text,
                           TXTreeNodeKind Kind);
  QStandardItemModel* model_;
  mutable std::vector<std::string> roots_;
  mutable bool rootsKnown_ = false;
  mutable bool built_ = false;
  bool readOnly_ = false;
  // Without the focus: the selected node held aside (see the file comment).
  void HoldUnlessFocused();
  QPersistentModelIndex held_;
  bool quiet_ = false;  // the current index moves without a change to report
};
