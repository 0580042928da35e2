// The folder tree on real folders in the sandbox: Path walks down and selects, unreachable
// folders raise, OnChange comes before OnPathChanged and only folders report a path, in-place
// edits rename nothing, the right click selects, and nothing is read again by itself.
#include "ui/controls/shelltree.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "support/sandbox.h"
#include "ui/controls/scaling.h"
#include "ui_env.h"

namespace {

namespace fs = std::filesystem;

// Builds a sandbox with Programs (two folders and a file), Documents and a folder inside a
// dot-named folder. The roots are set and the page is shown so the tree is built. Both handlers
// append to events_ so tests can check their order.
class ShellTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path().string();
    for (const char* sub : {"Programs/Tervik/data", "Programs/Office", "Documents", ".hidden/inner"})
      fs::create_directories(dir_.Path() / sub);
    // The file is there to show that listings hold folders only.
    std::ofstream(dir_.Path() / "Programs" / "notes.txt") << "a file, not a folder";
    page_.resize(320, 300);
    tree_ = new TXShellTreeView(&page_);
    tree_->resize(320, 300);
    // The roots are set before show(), because the tree is built on its first show.
    tree_->SetRoots({root_});
    page_.show();
    tree_->OnChange = [this](TXShellTreeView* sender, const QModelIndex& node) {
      EXPECT_EQ(sender, tree_);
      // FolderOf gives an empty string for a node with no folder, which records "change ".
      events_.push_back("change " + sender->FolderOf(node));
    };
    tree_->OnPathChanged = [this](TXShellTreeView* sender, const std::string& path) {
      EXPECT_EQ(sender, tree_);
      events_.push_back("path " + path);
    };
  }
  // Joins with "/", so At("Documents") is root_/Documents.
  std::string At(const std::string& sub) const { return root_ + "/" + sub; }

  testsupport::TempDir dir_;
  std::string root_;
  QWidget page_;
  TXShellTreeView* tree_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(ShellTreeTest, PathExpandsSelectsAndFiresChangeBeforePathChanged) {
  tree_->SetPath(At("Programs/Tervik/data"));
  EXPECT_EQ(tree_->Path(), At("Programs/Tervik/data"));
  EXPECT_EQ(events_, (std::vector<std::string>{"change " + At("Programs/Tervik/data"),
                                                "path " + At("Programs/Tervik/data")}));
  QModelIndex node = tree_->SelectedNode();
  // Every ancestor of the selected node must be expanded.
  for (QModelIndex up = node.parent(); up.isValid(); up = up.parent())
    EXPECT_TRUE(tree_->isExpanded(up));
  // A trailing delimiter and "." parts name the same folder.
  tree_->SetPath(At("Programs/./Office/"));
  EXPECT_EQ(tree_->Path(), At("Programs/Office"));
  tree_->SetPath(root_);
  EXPECT_EQ(tree_->Path(), root_);
}

TEST_F(ShellTreeTest, AFolderTheTreeCannotReachRaisesAndKeepsTheSelection) {
  tree_->SetPath(At("Documents"));
  events_.clear();
  // A missing folder, a file, a folder inside a dot-named folder, a relative path and the empty
  // string must all throw.
  for (std::string bad : {At("Missing"), At("Programs/notes.txt"), At(".hidden/inner"),
                          std::string("relative/path"), std::string()}) {
    EXPECT_THROW(tree_->SetPath(bad), EFolderNotReachable) << bad;
  }
  // The earlier selection stays and neither handler ran.
  EXPECT_EQ(tree_->Path(), At("Documents"));
  EXPECT_TRUE(events_.empty());
}

TEST_F(ShellTreeTest, OnlyNodesWithAFolderReportAPathAndFoldersOnlyAreListed) {
  // The first top node carries no folder.
  QStandardItem* computer = tree_->Model()->item(0);
  ASSERT_NE(computer, nullptr);
  EXPECT_TRUE(tree_->FolderOf(computer->index()).empty());
  tree_->setCurrentIndex(computer->index());
  // Selecting it fires OnChange with an empty folder but no OnPathChanged.
  EXPECT_EQ(events_, (std::vector<std::string>{"change "}));

  tree_->SetPath(At("Programs"));
  QStandardItem* programs = tree_->Model()->itemFromIndex(tree_->SelectedNode());
  tree_->expand(programs->index());
  std::vector<std::string> names;
  // The children are read after the expand.
  for (int i = 0; i < programs->rowCount(); ++i) names.push_back(programs->child(i)->text().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"Office", "Tervik"}));  // sorted, no file
  EXPECT_FALSE(tree_->rootIsDecorated());
  // The indentation is scaled like other layout sizes.
  EXPECT_EQ(tree_->indentation(), Scaled(19));
}

TEST_F(ShellTreeTest, FoldersAreReadWhenExpandedAndNotAgainByThemselves) {
  tree_->SetPath(At("Documents"));
  QStandardItem* documents = tree_->Model()->itemFromIndex(tree_->SelectedNode());
  tree_->expand(documents->index());
  // Documents is empty when first read.
  EXPECT_EQ(documents->rowCount(), 0);
  // The new folder is created on disk after the read.
  fs::create_directories(dir_.Path() / "Documents" / "Letters");
  tree_->collapse(documents->index());
  tree_->expand(documents->index());
  EXPECT_EQ(documents->rowCount(), 0) << "no automatic refresh";
  // Refresh reads the folders again, so SetPath can now reach the new folder.
  tree_->Refresh();
  tree_->SetPath(At("Documents/Letters"));
  EXPECT_EQ(tree_->Path(), At("Documents/Letters"));
}

TEST_F(ShellTreeTest, AnInPlaceEditRenamesNothingAndReportsTheSelectedFolder) {
  tree_->SetPath(At("Programs/Office"));
  events_.clear();
  QModelIndex node = tree_->SelectedNode();
  tree_->edit(node);
  auto* editor = tree_->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("Renamed");
  QTest::keyClick(editor, Qt::Key_Return);  // the delegate commits and closes from the loop
  // Waits up to 5 s for the delegate's commit, which arrives from the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !events_.empty(); }, 5000));
  // Only OnPathChanged fires, with the folder that stays selected.
  EXPECT_EQ(events_, (std::vector<std::string>{"path " + At("Programs/Office")}));
  EXPECT_TRUE(fs::is_directory(At("Programs/Office")));
  // Nothing on disk was renamed.
  EXPECT_FALSE(fs::exists(At("Programs/Renamed")));
  EXPECT_EQ(tree_->SelectedNode().data().toString(), "Office");

  tree_->SetReadOnly(true);
  // Read-only removes every edit trigger.
  EXPECT_EQ(tree_->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(ShellTreeTest, ARightClickSelectsTheNodeUnderTheMouse) {
  tree_->SetPath(At("Programs/Tervik"));
  // Office is row 0 among Tervik's siblings because the folders are sorted.
  QModelIndex office = tree_->SelectedNode().siblingAtRow(0);
  ASSERT_EQ(office.data().toString(), "Office");
  events_.clear();
  // The right click lands at the centre of Office's row.
  QTest::mouseClick(tree_->viewport(), Qt::RightButton, {}, tree_->visualRect(office).center());
  EXPECT_EQ(tree_->Path(), At("Programs/Office"));
  EXPECT_EQ(events_.back(), "path " + At("Programs/Office"));
}

TEST(ShellTreeRoots, TheDefaultTopFoldersAreTheRootAndTheHome) {
  std::vector<std::string> roots = TXShellTreeView::DefaultRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0], "/");
  // HOME is normalised and stripped of trailing slashes, except a lone "/", so it matches the form
  // the roots use.
  std::string home = fs::path(std::getenv("HOME")).lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  EXPECT_NE(std::find(roots.begin(), roots.end(), home), roots.end());
}

// A tree that is never shown reads no folder: it is built on its first show, with the default
// top folders.
TEST(ShellTreeRoots, TheTreeIsBuiltWhenFirstShown) {
  QWidget page;
  page.resize(320, 300);
  auto* tree = new TXShellTreeView(&page);
  tree->resize(320, 300);
  // No rows exist before the first show.
  EXPECT_EQ(tree->model()->rowCount(), 0);
  page.show();
  ASSERT_EQ(tree->model()->rowCount(), 1);
  QStandardItem* computer = tree->Model()->item(0);
  ASSERT_NE(computer, nullptr);
  ASSERT_GT(computer->rowCount(), 0);
  // The first child of the top node is the file system root.
  EXPECT_EQ(computer->child(0)->data(Qt::DisplayRole).toString(), "/");
  EXPECT_EQ(tree->Roots(), TXShellTreeView::DefaultRoots());
}

}  // namespace
