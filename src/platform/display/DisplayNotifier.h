// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications). Without a service nothing is shown and
// nothing is said. A click on a notification brings its window up.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <set>

class QWidget;

class DisplayNotifier : public QObject {
  Q_OBJECT

 public:
  // The one of the GUI thread.
  static DisplayNotifier& Get();

  void Notify(QWidget* window, const QString& title, const QString& text);

  // A seam for tests: when set, notifications go to it instead of the bus,
  // and it returns the id the service would; Clicked then stands for the
  // user's click on that id.
  using Sink = std::function<uint(const QString& title, const QString& text)>;
  static void SetSink(Sink sink);
  void Clicked(uint id);

 private slots:
  void OnAction(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  DisplayNotifier();
  void Listen();

  std::map<uint, QPointer<QWidget>> shown_;  // by the service's id
  std::set<uint> early_;  // clicked before the service's answer named them
  bool listening_ = false;
};
