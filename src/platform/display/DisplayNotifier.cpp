/*
 * Sends notifications over the session bus and brings up the right window when one is clicked.
 * Notify sends without waiting; the service's answer gives the id under which shown_ keeps the
 * window, and Clicked looks it up there. Clicks that overtake that answer wait in early_, and both
 * collections are bounded by kRemembered.
 */
#include "platform/display/DisplayNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWidget>

#include "platform/display/DisplayWindow.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The service keeps at most this many of ours in mind.
constexpr size_t kRemembered = 64;

DisplayNotifier::Sink& TestSink() {
  static DisplayNotifier::Sink sink;
  return sink;
}

}  // namespace

DisplayNotifier& DisplayNotifier::Get() {
  // Never deleted, so no destructor runs at exit after Qt's own objects are gone.
  static DisplayNotifier* notifier = new DisplayNotifier();
  return *notifier;
}

DisplayNotifier::DisplayNotifier() = default;

void DisplayNotifier::SetSink(Sink sink) { TestSink() = std::move(sink); }

void DisplayNotifier::Listen() {
  // A second connect would deliver each signal twice.
  if (listening_) return;
  listening_ = true;
  QDBusConnection::sessionBus().connect(kService, kPath, kInterface, "ActionInvoked", this,
                                        SLOT(OnAction(uint, QString)));
  QDBusConnection::sessionBus().connect(kService, kPath, kInterface, "NotificationClosed", this,
                                        SLOT(OnClosed(uint, uint)));
}

// The body's click, or its "Open" button.
void DisplayNotifier::OnAction(uint id, const QString& action) {
  if (action != "default") return;
  if (shown_.count(id) == 0) {
    // When full, the lowest id gives way, as the set is ordered by id.
    if (early_.size() >= kRemembered) early_.erase(early_.begin());
    early_.insert(id);
    return;
  }
  Clicked(id);
}

void DisplayNotifier::OnClosed(uint id, uint) { shown_.erase(id); }

void DisplayNotifier::Notify(QWidget* window, const QString& title, const QString& text) {
  if (shown_.size() >= kRemembered) shown_.erase(shown_.begin());
  if (TestSink()) {
    shown_[TestSink()(title, text)] = window;
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Connected before the call goes out, so that a quick click is not missed.
  Listen();
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("qelvo"));
  // Actions go as pairs of key and label; the key "default" is what OnAction compares with. The 0
  // replaces no earlier notification, and -1 leaves the expiry to the service.
  call << QString("Qelvo") << uint(0) << QString("qelvo") << title << text
       << QStringList{QString("default"), QString("Open")} << hints << int(-1);
  // Asynchronous: a missing or slow service never holds up the display.
  auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
  // The window may be deleted before the answer comes; the pointer is then null and Clicked does
  // nothing with it.
  QPointer<QWidget> target = window;
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this, target](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    if (reply.isError()) return;
    const uint id = reply.value();
    shown_[id] = target;
    // A click may come before the answer that gave its id.
    if (early_.erase(id)) Clicked(id);
  });
}

void DisplayNotifier::Clicked(uint id) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  // Copied out before erase, which destroys the entry. Each id brings its window up once.
  QPointer<QWidget> w = it->second;
  shown_.erase(it);
  if (!w) return;
  // In one main window the window is a page: its host brings it up.
  if (auto* page = qobject_cast<DisplayWindow*>(w.data()); page && page->IsEmbedded() && page->onActivate) {
    page->onActivate(page);
    return;
  }
  w->show();
  w->raise();
  w->activateWindow();
}
