/*
 * Builds the accessibility interfaces listed in the header and the two announcement helpers. Qt
 * consults ControlsFactory when it makes an interface for an object; the factory tests the widget
 * in a fixed order (scroll-area viewport, combo box, form, dialog, panel) and answers null for
 * anything else. TXShownChildrenAccessible recomputes its shown children on every query, so count,
 * index, child and hit test agree with the visibility of that moment. The combo interface shows
 * the open list as its only child and commits the selected item the way a click does.
 */
#include "ui/controls/accessible.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessibleTextInterface>
#include <QComboBox>
#include <QFocusFrame>
#include <QItemSelectionModel>
#include <QWidget>

#include "ui/controls/controls.h"
#include "ui/controls/forms.h"

void AnnounceName(QWidget* Widget) {
  // Nothing is sent for a null widget or while no assistive client listens, so callers may
  // announce without checking first.
  if (!Widget || !QAccessible::isActive()) return;
  QAccessibleEvent event(Widget, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void AnnounceDescription(QWidget* Widget) {
  if (!Widget || !QAccessible::isActive()) return;
  QAccessibleEvent event(Widget, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

// ---------------------------------------------------------------------------------------------
// TXShownChildrenAccessible

QList<QWidget*> TXShownChildrenAccessible::ShownChildren() const {
  QList<QWidget*> shown;
  for (QObject* o : widget()->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Top-level windows, explicitly hidden widgets and focus frames are skipped; isHidden rather
    // than isVisible means a child of a container not yet shown still counts.
    if (!w || w->isWindow() || w->isHidden() || qobject_cast<QFocusFrame*>(w)) continue;
    // Qt's rubber band widget is recognised only by its object name.
    if (w->objectName() == QLatin1String("qt_rubberband")) continue;
    shown.append(w);
  }
  return shown;
}

int TXShownChildrenAccessible::childCount() const {
  return static_cast<int>(ShownChildren().size());
}

QAccessibleInterface* TXShownChildrenAccessible::child(int Index) const {
  const QList<QWidget*> shown = ShownChildren();
  // An out-of-range index answers null instead of reading past the list.
  if (Index < 0 || Index >= shown.size()) return nullptr;
  return QAccessible::queryAccessibleInterface(shown.at(Index));
}

int TXShownChildrenAccessible::indexOfChild(const QAccessibleInterface* Child) const {
  if (!Child) return -1;
  // A child that is not a widget, or is hidden now, is not in the list and gives -1.
  return static_cast<int>(ShownChildren().indexOf(qobject_cast<QWidget*>(Child->object())));
}

QAccessibleInterface* TXShownChildrenAccessible::childAt(int X, int Y) const {
  const QList<QWidget*> shown = ShownChildren();
  // Walks backwards so that, where rectangles overlap, a later sibling wins over the earlier ones.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    QAccessibleInterface* c = QAccessible::queryAccessibleInterface(*it);
    if (c && c->rect().contains(X, Y)) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The combo box.

namespace {

class TXComboAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TXComboAccessible(QComboBox* Box) : QAccessibleWidget(Box, QAccessible::ComboBox) {}

  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType Type) override {
    if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
  }

  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Value) return Box()->currentText();
    // With no accessible name set, the current item doubles as the name.
    if (Kind == QAccessible::Name && widget()->accessibleName().isEmpty())
      return Box()->currentText();
    return QAccessibleWidget::text(Kind);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    // Expanded follows whether the popup view is visible at the moment of the query.
    s.expanded = Open();
    s.hasPopup = true;
    return s;
  }

  // Closed, the box reports no children; open, the list view is child 0.
  int childCount() const override { return Open() ? 1 : 0; }
  QAccessibleInterface* child(int Index) const override {
    return Index == 0 && Open() ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    return Open() && Child && Child->object() == Box()->view() ? 0 : -1;
  }

  QStringList actionNames() const override {
    // Press and ShowMenu come first; the base actions are appended only when not already listed.
    QStringList names = {pressAction(), showMenuAction()};
    for (const QString& n : QAccessibleWidget::actionNames())
      if (!names.contains(n)) names << n;
    return names;
  }
  void doAction(const QString& Name) override {
    // Any other action is left to the base class.
    if (Name != pressAction() && Name != showMenuAction()) {
      QAccessibleWidget::doAction(Name);
      return;
    }
    if (!Open()) {
      Box()->showPopup();
      return;
    }
    // The item selected in the open list is taken, as a click on it would take it.
    QModelIndex chosen = Box()->view()->currentIndex();
    if (QItemSelectionModel* selection = Box()->view()->selectionModel())
      if (const QModelIndexList picked = selection->selectedIndexes(); !picked.isEmpty())
        chosen = picked.front();
    Box()->hidePopup();
    if (!chosen.isValid()) return;
    const int row = chosen.row();
    // The index is set only when it differs, but both activated signals are emitted for every
    // valid item, even the one already current.
    if (row != Box()->currentIndex()) Box()->setCurrentIndex(row);
    emit Box()->activated(row);
    emit Box()->textActivated(Box()->itemText(row));
  }

  // The read-only text: the current item.
  void selection(int, int* Start, int* End) const override { *Start = *End = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // QString::mid clips a range that runs past the end of the text.
  QString text(int Start, int End) const override {
    return Box()->currentText().mid(Start, End - Start);
  }
  int characterCount() const override { return static_cast<int>(Box()->currentText().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int Offset, int* Start, int* End) const override {
    *Start = *End = Offset;
    return {};
  }

 private:
  // A box without a view counts as closed.
  bool Open() const { return Box()->view() && Box()->view()->isVisible(); }
};

// The area inside a scroll area (a text view's page): the focus is the scroll area's, which is
// in the tree itself; the area would say "focused" as well (it forwards its focus).
class TXViewportAccessible : public QAccessibleWidget {
 public:
  explicit TXViewportAccessible(QWidget* Viewport) : QAccessibleWidget(Viewport) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Only the focused flag is cleared; every other state bit comes from QAccessibleWidget.
    s.focused = false;
    return s;
  }
};

QAccessibleInterface* ControlsFactory(const QString&, QObject* Object) {
  auto* widget = qobject_cast<QWidget*>(Object);
  if (!widget) return nullptr;
  // The viewport test comes first, so a viewport that is also a panel or form still gets the
  // viewport interface.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
      area && area->viewport() == widget)
    return new TXViewportAccessible(widget);
  // A widget matching several classes gets the interface of the first test it passes.
  if (auto* box = dynamic_cast<TXCustomComboBox*>(widget)) return new TXComboAccessible(box);
  if (dynamic_cast<TXCustomForm*>(widget))
    return new TXShownChildrenAccessible(widget, QAccessible::Window);
  if (dynamic_cast<TXWinForm*>(widget))
    return new TXShownChildrenAccessible(widget, QAccessible::Dialog);
  if (dynamic_cast<TXCustomPanel*>(widget))
    return new TXShownChildrenAccessible(widget, QAccessible::Client);
  // Null leaves the object to Qt's other factories and built-in interfaces.
  return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
  // The static initializer runs the installation once even though every control calls this
  // function, and C++ makes that initialization thread-safe.
  static const bool installed = [] {
    QAccessible::installFactory(&ControlsFactory);
    return true;
  }();
  (void)installed;
}
