// What assistive technology is told of the skinned controls, through Qt's accessibility
// interfaces on real widgets: every caption change announced, the roles of titles and status
// texts, forms as windows and dialogs, hidden children out of the tree, and combo boxes named by
// their purpose with the chosen item as value, chosen by accessible actions alone.
#include "ui/controls/accessible.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTest>

#include "accessible_events.h"
#include "framework/engine.h"
#include "ui/controls/controls.h"
#include "ui/controls/forms.h"
#include "ui/controls/labels.h"
#include "ui/controls/progressform.h"
#include "ui_env.h"

namespace {

using uitest::AccessibleEvents;

// A test of events needs the platform's accessibility bridge (see accessible_events.h).
#define REQUIRE_ACCESSIBILITY_EVENTS()                          \
  if (!AccessibleEvents::Active())                              \
  GTEST_SKIP() << "no accessibility bridge on the "             \
               << QGuiApplication::platformName().toStdString() \
               << " platform; ctest runs this test on X with the assistive stack"

TEST(AccessibleLabels, EveryCaptionChangeIsAnnouncedWithTheNewText) {
  struct Case {
    const char* Kind;
    std::function<TXCustomLabel*(QWidget*)> Make;
  } cases[] = {{"label", [](QWidget* p) { return new TXLabel(p); }},
               {"effect label", [](QWidget* p) { return new TXEffectLabel(p); }}};
  // The skip comes before any widget is made, so a skipped run creates nothing.
  REQUIRE_ACCESSIBILITY_EVENTS();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    QWidget parent;
    TXCustomLabel* label = c.Make(&parent);
    parent.show();
    // Recording starts only after the parent is shown. NamesAnnounced also filters by the label,
    // so events from other objects are ignored.
    AccessibleEvents events;
    label->SetCaption("Setup will install  in the following folder.");
    label->SetCaption("Setup will install Tervik Calendar in the following folder.");
    // Setting the same caption again must not announce it: four calls give three names.
    label->SetCaption("Setup will install Tervik Calendar in the following folder.");  // same
    // An empty caption is still announced, with an empty name.
    label->SetCaption("");
    EXPECT_EQ(
        events.NamesAnnounced(label),
        (std::vector<QString>{"Setup will install  in the following folder.",
                              "Setup will install Tervik Calendar in the following folder.", ""}));
    // A label named on purpose keeps its name: its caption is no longer what a reader hears.
    label->setAccessibleName("Status");
    // Cleared so that only events after the explicit name was set are checked.
    events.Events.clear();
    label->SetCaption("Downloading");
    EXPECT_TRUE(events.NamesAnnounced(label).empty());
    // The explicit accessible name wins over the caption.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), "Status");
  }
}

// This needs no bridge, because the role is read from the interface directly rather than from
// events.
TEST(AccessibleLabels, ALabelTakesTheRoleItIsGiven) {
  QWidget parent;
  auto* label = new TXEffectLabel(&parent);
  label->SetCaption("Select Components");
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::StaticText);
  // The interface exists already: the role is read each time.
  label->SetAccessibleRole(QAccessible::Heading);
  // The same iface pointer reports the new role, so callers that cached the interface see the
  // change.
  EXPECT_EQ(iface->role(), QAccessible::Heading);
  EXPECT_EQ(iface->text(QAccessible::Name), "Select Components");
}

// Each test gets a fresh core app so that CreateInstance can build forms. The test body's TXOwn
// locals are destroyed before TearDown runs, so forms are freed while the core still exists.
class AccessibleForms : public ::testing::Test {
 protected:
  void SetUp() override { core_ = New<TXAPCoreApp>(); }
  void TearDown() override { core_.reset(); }
  TXOwn<TXAPCoreApp> core_;
};

TEST_F(AccessibleForms, AFormIsAWindowAndADialogFormADialogEachNamedByItsTitle) {
  TXOwn<TXCustomForm> form(CreateInstance<TXCustomForm>());
  form->setWindowTitle("Install");
  TXOwn<TXProgressForm> dialog(CreateInstance<TXProgressForm>());
  dialog->setWindowTitle("Uninstall");
  struct Case {
    QWidget* Widget;
    QAccessible::Role Role;
    const char* Name;
  } cases[] = {{form.get(), QAccessible::Window, "Install"},
               {dialog.get(), QAccessible::Dialog, "Uninstall"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.Widget);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), c.Role);
    EXPECT_EQ(iface->text(QAccessible::Name), c.Name);
  }
}

TEST_F(AccessibleForms, HiddenChildrenAreNotInTheTree) {
  TXOwn<TXCustomForm> form(CreateInstance<TXCustomForm>());
  auto* panel = new TXPanel(form.get());
  auto* shown = new TXButton(panel);
  shown->setObjectName("Shown");
  auto* hidden = new TXButton(panel);
  hidden->setObjectName("Hidden");
  hidden->hide();
  form->show();
  // The form must be exposed before the walk, since visibility decides which children are in the
  // tree.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Nodes without an object are left out. The walk is depth first from the form, so the order is
  // the reader's order.
  auto names = [&] {
    std::vector<std::string> out;
    for (QAccessibleInterface* node : uitest::AccessibleTree(form.get()))
      if (node->object()) out.push_back(node->object()->objectName().toStdString());
    return out;
  };
  form->setObjectName("Form");
  panel->setObjectName("Panel");
  EXPECT_EQ(names(), (std::vector<std::string>{"Form", "Panel", "Shown"}));
  QAccessibleInterface* panelIface = QAccessible::queryAccessibleInterface(panel);
  // A hidden child has no index under its parent's interface.
  EXPECT_EQ(panelIface->indexOfChild(QAccessible::queryAccessibleInterface(hidden)), -1);
  hidden->show();
  EXPECT_EQ(names(), (std::vector<std::string>{"Form", "Panel", "Shown", "Hidden"}));
  // Once shown, it appears after Shown, matching the depth-first order above.
  EXPECT_EQ(panelIface->indexOfChild(QAccessible::queryAccessibleInterface(hidden)), 1);
  panel->hide();
  // Hiding the panel removes its whole subtree, including the Shown button.
  EXPECT_EQ(names(), (std::vector<std::string>{"Form"}));
}

TEST_F(AccessibleForms, TheProgressWindowNamesItsBarByTheWorkAndItsHeadingIsAHeading) {
  TXOwn<TXProgressForm> dialog(CreateInstance<TXProgressForm>());
  AccessibleEvents events;
  dialog->SetHeading("Removing Tervik Calendar …");
  QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(dialog->HeadingLabel());
  EXPECT_EQ(heading->role(), QAccessible::Heading);
  // The role holds on every platform, but the announcement can only be seen through an active
  // bridge.
  if (AccessibleEvents::Active()) {
    EXPECT_EQ(events.NamesAnnounced(dialog->HeadingLabel()),
              std::vector<QString>{"Removing Tervik Calendar …"});
  }
  // The bar is found by its object name. Its accessible name is the heading text, not a name of
  // its own.
  auto* bar = dialog->findChild<QWidget*>("ProgressBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name),
            "Removing Tervik Calendar …");
}

// The combo box as a reader sees it and uses it.
class AccessibleComboBox : public ::testing::Test {
 protected:
  // The explicit accessible name makes Name ("Setup type") differ from Value (the chosen item), so
  // the tests can tell the two apart.
  void SetUp() override {
    window_.resize(300, 100);
    box_ = new TXComboBox(&window_);
    box_->setGeometry(10, 10, 150, 24);
    box_->AddItem("Typical");
    box_->AddItem("Advanced");
    box_->setAccessibleName("Setup type");
    window_.show();
    // A fatal assertion in SetUp stops the test before its body runs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    iface_ = QAccessible::queryAccessibleInterface(box_);
    ASSERT_NE(iface_, nullptr);
  }
  // This checks that the node offers the action before doing it. An ASSERT failure here returns
  // only from Act, and the test goes on after recording the failure.
  void Act(QAccessibleInterface* node, const QString& action) {
    ASSERT_NE(node->actionInterface(), nullptr);
    ASSERT_TRUE(node->actionInterface()->actionNames().contains(action))
        << action.toStdString() << " of " << uitest::Describe(node);
    node->actionInterface()->doAction(action);
  }
  // The item of the open list with that name.
  QAccessibleInterface* Item(const QString& name) {
    // The list exists as child 0 only while the combo is open, so a closed combo gives nullptr.
    QAccessibleInterface* list = iface_->child(0);
    if (!list) return nullptr;
    for (int i = 0; i < list->childCount(); ++i)
      if (QAccessibleInterface* item = list->child(i); item->text(QAccessible::Name) == name)
        return item;
    return nullptr;
  }
  QWidget window_;
  TXComboBox* box_ = nullptr;
  QAccessibleInterface* iface_ = nullptr;
};

TEST_F(AccessibleComboBox, IsNamedByItsPurposeWithTheChosenItemAsValue) {
  EXPECT_EQ(iface_->role(), QAccessible::ComboBox);
  EXPECT_EQ(iface_->text(QAccessible::Name), "Setup type");
  EXPECT_EQ(iface_->text(QAccessible::Value), "Typical");
  ASSERT_NE(iface_->textInterface(), nullptr);
  // Reading all characterCount characters gives the whole chosen item.
  EXPECT_EQ(iface_->textInterface()->text(0, iface_->textInterface()->characterCount()), "Typical");
  box_->setCurrentIndex(1);
  EXPECT_EQ(iface_->text(QAccessible::Name), "Setup type");
  EXPECT_EQ(iface_->text(QAccessible::Value), "Advanced");
  // Both the value and the text interface follow the new index, while the name stays the purpose.
  EXPECT_EQ(iface_->textInterface()->text(0, -1), "Advanced");
}

TEST_F(AccessibleComboBox, ItsListIsInTheTreeOnlyWhileOpenAndAnItemIsChosenByActions) {
  AccessibleEvents events;
  // The spy counts activated, the signal for a choice the user commits, as opposed to a change
  // made by code.
  QSignalSpy activated(box_, &QComboBox::activated);
  // The streamed text is the message shown if this check fails.
  EXPECT_EQ(iface_->childCount(), 0) << "a closed list is not in the tree";
  EXPECT_FALSE(iface_->state().expanded);
  Act(iface_, QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return box_->view()->isVisible(); }));
  ASSERT_EQ(iface_->childCount(), 1);
  EXPECT_TRUE(iface_->state().expanded);
  EXPECT_EQ(iface_->child(0)->role(), QAccessible::List);
  QAccessibleInterface* advanced = Item("Advanced");
  ASSERT_NE(advanced, nullptr);
  // Toggling an item only selects it in the list; the combo's current index must not change yet.
  Act(advanced, QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(box_->currentIndex(), 0) << "selecting in the list is not yet a choice";
  // Pressing the combo again closes the list and commits the selected item, as a click would.
  Act(iface_, QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box_->view()->isVisible(); }));
  EXPECT_EQ(box_->currentIndex(), 1);
  ASSERT_EQ(activated.count(), 1) << "the choice is the user's, as a click";
  // activated carries the chosen index, 1 for "Advanced".
  EXPECT_EQ(activated.front().front().toInt(), 1);
  EXPECT_EQ(iface_->childCount(), 0);
  EXPECT_EQ(iface_->text(QAccessible::Value), "Advanced");
  // The announcement can only be checked with an active bridge; the other checks hold everywhere.
  if (AccessibleEvents::Active()) {
    EXPECT_FALSE(events.ValuesAnnounced(box_).empty()) << "the new value is announced";
  }
}

}  // namespace
