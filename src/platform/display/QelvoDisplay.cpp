#include "platform/display/QelvoDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/display/DisplayBridge.h"
#include "platform/display/DisplayHost.h"
#include "platform/display/DisplayTabs.h"
#include "platform/display/DisplayWindow.h"

namespace {

// Made by OpenApplication, adopted by the next display.
QApplication* g_openedApp = nullptr;

// What the platform said while the application was being made.
std::string* g_platformWhy = nullptr;

void NoteOpeningMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::string category = context.category ? context.category : "";
  if (type == QtFatalMsg) {
    std::string why = g_platformWhy && !g_platformWhy->empty() ? *g_platformWhy : text.toStdString();
    std::fprintf(stderr, "qelvo: cannot open a display (%s); it is a graphical program\n", why.c_str());
    std::fflush(stderr);
    _exit(1);
  }
  // The first complaint of the platform plugin names the cause; the rest
  // would only repeat it.
  if (category.rfind("qt.qpa", 0) == 0 && g_platformWhy && g_platformWhy->empty())
    *g_platformWhy = text.toStdString();
}

}  // namespace

bool QelvoDisplay::OpenApplication(int& argc, char** argv, std::string* why) {
  if (QApplication::instance()) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool named = (platform && *platform) || (x && *x) || (wayland && *wayland);
  if (!named) {
    if (why) *why = "DISPLAY or WAYLAND_DISPLAY is not set";
    return false;
  }
  std::string platformWhy;
  g_platformWhy = &platformWhy;
  QtMessageHandler before = qInstallMessageHandler(NoteOpeningMessage);
  g_openedApp = new QApplication(argc, argv);
  qInstallMessageHandler(before);
  g_platformWhy = nullptr;
  return true;
}

QelvoDisplay::QelvoDisplay(BApplication* app, int& argc, char** argv) : app_(app) {
  if (g_openedApp && QApplication::instance() == g_openedApp) {
    ownApp_ = g_openedApp;
    g_openedApp = nullptr;
  } else if (!QApplication::instance()) {
    ownApp_ = new QApplication(argc, argv);
  }
  // Windows come and go with the model; only the application ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  bridge_ = std::make_shared<DisplayBridge>();
  host_ = new DisplayHost(bridge_);
  host_->SetApplication(app);
  BDisplay::Install(bridge_);
  if (app) app->SetEventLoop(this);
}

QelvoDisplay::~QelvoDisplay() {
  if (BDisplay::Current() == bridge_) BDisplay::Install(nullptr);
  bridge_->Close();
  delete host_;  // answers open alerts with -1 and drops the Qt windows
  delete ownApp_;
}

std::unique_ptr<QelvoDisplay> QelvoDisplay::Attach(BApplication* app, int& argc, char** argv) {
  return std::make_unique<QelvoDisplay>(app, argc, argv);
}

void QelvoDisplay::Run(BApplication* app) {
  host_->SetApplication(app);
  bridge_->RefuseAlerts(false);
  QApplication::exec();
  // The application is ending: nothing will show an alert any more, and a
  // window waiting for one must get on to its end.
  bridge_->RefuseAlerts(true);
  host_->CancelAlerts();
  host_->SetApplication(nullptr);
}

void QelvoDisplay::UseTabs(bool tabs) { host_->UseTabs(tabs); }

QWidget* QelvoDisplay::TabsWindow() const { return host_->Tabs(); }

void QelvoDisplay::Wake() { bridge_->Wake(); }

QWidget* QelvoDisplay::WindowWidget(int32 displayId) const { return host_->Window(displayId); }

int64_t QelvoDisplay::BatchesApplied() const { return host_->BatchesApplied(); }

bool QelvoDisplay::ProcessUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!done()) QThread::msleep(1);
  }
  return done();
}
