//===- ui/controls/accessible.h - What assistive technology is told of the windows -*- C++ -*-===//
//
// A screen reader keeps what it once read of a window (names, roles, the tree of children) and
// reads again only what it is told has changed. The windowing layer therefore tells Qt's
// accessibility layer (and through it AT-SPI) every change of a text it shows, and answers the
// structure a reader expects:
//
//   AnnounceName(W)         the name of W (the text a reader says for it) changed: a
//                           NameChanged event; every label's caption change sends one.
//   AnnounceDescription(W)  the same for the description.
//   TXShownChildrenAccessible
//                           a container whose children are only its shown widgets: a hidden
//                           page, a hidden box or a hidden bar is not in the tree at all (Qt's
//                           own containers list hidden children as "invisible" nodes).
//   InstallAccessibleInterfaces()
//                           installs (once per process) the interfaces of the skinned forms and
//                           controls:
//                             TXCustomForm      a window (AT-SPI "frame") named by its title;
//                             TXWinForm         a dialog named by its title;
//                             TXCustomPanel     a container of its shown children;
//                             TXCustomComboBox  a combo box named by its purpose (its accessible
//                                               name), its current item as its value (Value
//                                               text and a read-only text interface); its list
//                                               is a child only while it is open. Its actions:
//                                               Press / ShowMenu open the list, and while the
//                                               list is open, commit the item selected in it
//                                               (an item's own Toggle action selects it), as a
//                                               click on the item would: currentIndex and
//                                               activated, then the list closes.
//                             the area inside a scroll area (a text view's page) is never the
//                                               focused node: the scroll area, whose focus it
//                                               forwards, is.
//                           Every control calls it when it is made.
//
// Threads: main thread only. Ownership: the interfaces belong to Qt's accessibility cache.
//===----------------------------------------------------------------------===//
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>

class QWidget;

void AnnounceName(QWidget* Widget);
void AnnounceDescription(QWidget* Widget);

class TXShownChildrenAccessible : public QAccessibleWidget {
 public:
  TXShownChildrenAccessible(QWidget* Widget, QAccessible::Role Role)
      : QAccessibleWidget(Widget, Role) {}
  int childCount() const override;
  QAccessibleInterface* child(int Index) const override;
  int indexOfChild(const QAccessibleInterface* Child) const override;
  QAccessibleInterface* childAt(int X, int Y) const override;

 protected:
  // The widgets that stand in the tree: the shown child widgets in their order.
  QList<QWidget*> ShownChildren() const;
};

void InstallAccessibleInterfaces();
