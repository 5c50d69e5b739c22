// The GUI thread's end of the display: applies each window's batches to its
// Qt window, opens alerts, and runs the application's messages when woken.
// A pass over the windows with work stops after a few milliseconds and the
// rest follows in later passes, in turn, so a flood never holds the GUI: a
// big text batch is applied a slice at a time, each window's changes in order.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/interface/AlertRequest.h"
#include "platform/interface/DisplayChange.h"

struct LooperPort;
class BApplication;
class DisplayBridge;
class DisplayQueue;
class DisplayTabs;
class DisplayWindow;
class QMessageBox;
class QSocketNotifier;
class QTimer;

class DisplayHost : public QObject {
  Q_OBJECT

 public:
  explicit DisplayHost(std::shared_ptr<DisplayBridge> bridge);
  ~DisplayHost() override;

  void SetApplication(BApplication* app) { app_ = app; }
  int32 RunAlert(std::shared_ptr<AlertRequest> request);
  // Answers every open alert with -1 and closes it.
  void CancelAlerts();
  // Takes whatever the bridge holds now and applies what fits in one pass.
  void TakeWork();

  DisplayWindow* Window(int32 id) const;
  int64_t BatchesApplied() const { return batches_; }

  // Before the first window comes: every window's widget goes into one main
  // window (tabs) instead of a window of its own.
  void UseTabs(bool tabs);
  DisplayTabs* Tabs() const { return tabs_; }
  // The shown windows in the order they were opened.
  std::vector<DisplayWindow*> ShownInOrder() const;
  // Brings the window before the user: raised and activated, or its page selected.
  void GoTo(DisplayWindow* window);

 private:
  // Changes of one window taken from its queue, not yet applied.
  struct Backlog {
    std::shared_ptr<DisplayQueue> queue;
    std::deque<DisplayChange> changes;
    size_t applied = 0;  // bytes of the first change's text already applied
    int64_t lastLines = -1;  // line feeds in the last change's text; -1: not text
  };
  // Adds a change to a backlog: an append joins the text before it, and of
  // a view's text more lines than its limit keeps are dropped on the way,
  // so that a flood costs the display no more than the lines it keeps.
  static void Enqueue(Backlog& b, DisplayChange&& c);
  static void CutToLimit(Backlog& b);
  void RunPass();
  // Gives the pages freed by the passes back to the system, now and then.
  void GiveBackFreed();
  std::vector<DisplayChange> NextSlice(Backlog& b);
  void ApplyBatch(int32 windowId, std::vector<DisplayChange> batch);
  void OpenAlert(std::shared_ptr<AlertRequest> request);
  DisplayWindow* NewWindow(int32 id, std::shared_ptr<LooperPort> port);
  QMessageBox* BuildAlert(const AlertRequest& request);

  std::shared_ptr<DisplayBridge> bridge_;
  QSocketNotifier* notifier_;
  BApplication* app_ = nullptr;
  std::map<int32, DisplayWindow*> windows_;
  std::map<int32, Backlog> backlogs_;  // windows with work
  std::deque<int32> turns_;            // the same windows, next first
  QTimer* more_;                       // the next pass
  std::vector<std::pair<QPointer<QMessageBox>, std::shared_ptr<AlertRequest>>> alerts_;
  int64_t batches_ = 0;
  DisplayTabs* tabs_ = nullptr;
  qint64 paintNs_ = 500'000;  // what painting a window took lately
  QElapsedTimer sinceTrim_;   // the last time freed pages went back
  size_t appliedBytes_ = 0;   // text applied since then
};
