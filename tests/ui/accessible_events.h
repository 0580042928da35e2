//===- ui/accessible_events.h - What a screen reader would hear, in a test -*- C++ -*-===//
//
// AccessibleEvents installs Qt's accessibility update handler for its lifetime and records every
// event with the name and value its object had when the event was sent, as a screen reader
// reads them on hearing the event. Qt sends events only while the platform's accessibility
// bridge is active: on X with a session bus and the assistive stack's bus (AT-SPI), with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. The offscreen platform has no bridge: Active() answers
// false there, and a test of events skips, saying so (ctest runs those tests on X as well).
//
// KeepingReader is a reader that, like a real one, keeps what it has read: a node read once
// keeps its name until a NameChanged event for it arrives. Stale(Root) reads the tree below Root
// and answers every node whose kept name is not what the node says now.
//
// AccessibleTree(Root) is the tree as a reader walks it (child by child, depth first, from the
// interface of Root); FocusedNodes the nodes of it in the focused state.
//===----------------------------------------------------------------------===//
#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <QThread>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// Readable QStrings in the messages of failed expectations.
inline void PrintTo(const QString& Text, std::ostream* Out) {
  *Out << '"' << Text.toStdString() << '"';
}

namespace uitest {

struct TAccessibleEvent {
  QPointer<QObject> Object;
  QAccessible::Event Type;
  QString Name;   // the object's name when the event was sent
  QString Value;  // its value then
};

// Whether the platform can have an accessibility bridge at all (X: xcb).
inline bool PlatformHasBridge() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

class AccessibleEvents {
 public:
  AccessibleEvents() {
    current_ = this;
    previous_ = QAccessible::installUpdateHandler(&Handle);
  }

  // Whether the platform's bridge is active (it connects to the assistive stack's bus from the
  // event loop, so this waits for it once per process).
  static bool Active() {
    static const bool active = [] {
      const QDeadlineTimer deadline(10000);
      while (!QAccessible::isActive() && !deadline.hasExpired() && PlatformHasBridge()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
      }
      return QAccessible::isActive();
    }();
    return active;
  }
  ~AccessibleEvents() {
    QAccessible::installUpdateHandler(previous_);
    current_ = nullptr;
  }
  AccessibleEvents(const AccessibleEvents&) = delete;
  AccessibleEvents& operator=(const AccessibleEvents&) = delete;

  std::vector<TAccessibleEvent> Events;

  // The names announced for Object (NameChanged), in order.
  std::vector<QString> NamesAnnounced(const QObject* Object) const {
    std::vector<QString> names;
    for (const TAccessibleEvent& e : Events)
      if (e.Object == Object && e.Type == QAccessible::NameChanged) names.push_back(e.Name);
    return names;
  }
  // The values announced for Object (ValueChanged), in order.
  std::vector<QString> ValuesAnnounced(const QObject* Object) const {
    std::vector<QString> values;
    for (const TAccessibleEvent& e : Events)
      if (e.Object == Object && e.Type == QAccessible::ValueChanged) values.push_back(e.Value);
    return values;
  }

 private:
  static void Handle(QAccessibleEvent* Event) {
    if (!current_) return;
    QAccessibleInterface* iface = Event->accessibleInterface();
    current_->Events.push_back({Event->object(), Event->type(),
                                iface ? iface->text(QAccessible::Name) : QString(),
                                iface ? iface->text(QAccessible::Value) : QString()});
  }
  static inline AccessibleEvents* current_ = nullptr;
  QAccessible::UpdateHandler previous_ = nullptr;
};

inline void CollectTree(QAccessibleInterface* Node, std::vector<QAccessibleInterface*>& Out,
                        int Depth = 0) {
  if (!Node || !Node->isValid() || Depth > 40) return;
  Out.push_back(Node);
  for (int i = 0; i < Node->childCount(); ++i) CollectTree(Node->child(i), Out, Depth + 1);
}

inline std::vector<QAccessibleInterface*> AccessibleTree(QObject* Root) {
  std::vector<QAccessibleInterface*> nodes;
  CollectTree(QAccessible::queryAccessibleInterface(Root), nodes);
  return nodes;
}

inline std::vector<QAccessibleInterface*> FocusedNodes(QObject* Root) {
  std::vector<QAccessibleInterface*> focused;
  for (QAccessibleInterface* node : AccessibleTree(Root))
    if (node->state().focused) focused.push_back(node);
  return focused;
}

// "name (object name)" of a node, for messages.
inline std::string Describe(QAccessibleInterface* Node) {
  if (!Node) return "(none)";
  std::string text = "role " + std::to_string(Node->role()) + " \"" +
                     Node->text(QAccessible::Name).toStdString() + "\"";
  if (QObject* o = Node->object()) {
    text += " (" + std::string(o->metaObject()->className()) + " " + o->objectName().toStdString();
    if (o->parent()) text += " in " + o->parent()->objectName().toStdString();
    text += ")";
  }
  return text;
}

class KeepingReader {
 public:
  explicit KeepingReader(const AccessibleEvents& Events) : events_(Events) {}

  std::vector<std::string> Stale(QObject* Root) {
    for (; heard_ < events_.Events.size(); ++heard_) {
      const TAccessibleEvent& e = events_.Events[heard_];
      if (e.Type == QAccessible::NameChanged) kept_.erase(e.Object.data());
    }
    std::vector<std::string> stale;
    for (QAccessibleInterface* node : AccessibleTree(Root)) {
      QObject* object = node->object();
      if (!object) continue;
      const QString now = node->text(QAccessible::Name);
      auto it = kept_.find(object);
      if (it == kept_.end()) {
        kept_[object] = now;
      } else if (it->second != now) {
        stale.push_back(object->objectName().toStdString() + ": kept \"" +
                        it->second.toStdString() + "\", shows \"" + now.toStdString() + "\"");
        it->second = now;
      }
    }
    return stale;
  }

 private:
  const AccessibleEvents& events_;
  size_t heard_ = 0;
  std::map<QObject*, QString> kept_;
};

}  // namespace uitest
