// The Qt display. Built on the main thread (before or after the first
// windows are shown), it installs itself as the kit's display and, given an
// application, runs that application's loop inside Qt's event loop:
//
//   Qelvo_App app;
//   auto display = QelvoDisplay::Attach(&app, argc, argv);
//   app.Run();  // returns when the application quits
//
// Without an application (tests) Qt's events are processed by the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app/BApplication.h"

class DisplayBridge;
class DisplayHost;
class QApplication;
class QWidget;

class QelvoDisplay : public BEventLoop {
 public:
  // Makes the QApplication unless one exists.
  QelvoDisplay(BApplication* app, int& argc, char** argv);
  // Uninstalls itself; windows still running go on headless.
  ~QelvoDisplay() override;
  QelvoDisplay(const QelvoDisplay&) = delete;
  QelvoDisplay& operator=(const QelvoDisplay&) = delete;

  static std::unique_ptr<QelvoDisplay> Attach(BApplication* app, int& argc, char** argv);

  // Makes the QApplication early, before any window exists, for the display
  // that is attached next. Where no display can be opened it returns false
  // with the reason, instead of Qt's abort.
  static bool OpenApplication(int& argc, char** argv, std::string* why);

  // BEventLoop: QApplication::exec on the calling (main) thread.
  void Run(BApplication* app) override;
  void Wake() override;

  // Before the first window shows: one main window holds them all (tabs).
  void UseTabs(bool tabs);
  // The main window of the tabs layout, null in separate windows.
  QWidget* TabsWindow() const;

  // The Qt window of a model window (by BWindow::DisplayId()), null until
  // its first changes arrived or after it has gone.
  QWidget* WindowWidget(int32 displayId) const;
  // Batches applied so far (all windows).
  int64_t BatchesApplied() const;
  // Processes Qt events until done() or timeoutMs passed; returns done().
  bool ProcessUntil(const std::function<bool()>& done, int timeoutMs = 5000);

 private:
  QApplication* ownApp_ = nullptr;
  DisplayHost* host_;
  std::shared_ptr<DisplayBridge> bridge_;
  BApplication* app_;
};
