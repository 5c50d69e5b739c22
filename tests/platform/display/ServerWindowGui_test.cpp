// The real server window on Qt widgets (QT_QPA_PLATFORM=offscreen), made and
// shown before the display comes up as the application does: its close box
// brings up the quit alert the first time, right after the window appears,
// and again after each "No", one alert however often it was clicked; "Yes"
// ends it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "platform/display/QelvoDisplay.h"
#include "ui/ClientHarness.h"
#include "ui/MainWindow.h"

namespace {

// The close box as the window system delivers it: through the platform
// window, where a window under a modal alert would have it refused.
void CloseBox(QWidget* window) {
  ASSERT_NE(window->windowHandle(), nullptr);
  window->windowHandle()->close();
}

// The alert showing over window; one answered before may linger hidden
// until its deferred deletion.
QMessageBox* OpenAlert(QWidget* window) {
  for (QMessageBox* box : window->findChildren<QMessageBox*>("alert"))
    if (box->isVisible()) return box;
  return nullptr;
}

TEST(ServerWindowGui, CloseBoxAsksTheFirstTimeAndAfterEachNo) {
  qvclient::ClientEnv env;
  ASSERT_TRUE(env.ok());
  auto* win = new MainWindow(BRect(40, 80, 640, 480));
  const int32 id = win->DisplayId();
  win->Show();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_display";
  static char* argv[] = {name, nullptr};
  QelvoDisplay display(nullptr, argc, argv);

  // At once: closed in the same turn its Qt window first shows.
  QWidget* window = nullptr;
  ASSERT_TRUE(display.ProcessUntil([&] {
    window = display.WindowWidget(id);
    return window && window->isVisible();
  }));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("close " + std::to_string(round + 1));
    CloseBox(window);
    // A double click: the second comes before the alert is up, and asks
    // nothing more once "No" has answered both.
    if (round == 1) CloseBox(window);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(display.ProcessUntil([&] { return (box = OpenAlert(window)) != nullptr; }));
    EXPECT_EQ(box->text(), "Quit Qelvo?");
    auto* no = box->findChild<QAbstractButton*>("button0");
    ASSERT_NE(no, nullptr);
    QPointer<QMessageBox> gone(box);
    QTest::mouseClick(no, Qt::LeftButton);
    ASSERT_TRUE(display.ProcessUntil([&] { return gone.isNull() || !gone->isVisible(); }));
    // "No": the window stays, and nothing else asks (a second alert would
    // hold its thread, and the barrier with it).
    ASSERT_TRUE(qvclient::Barrier(win));
    EXPECT_EQ(OpenAlert(window), nullptr);
    EXPECT_EQ(display.WindowWidget(id), window);
  }

  const thread_id thread = win->Thread();
  CloseBox(window);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(display.ProcessUntil([&] { return (box = OpenAlert(window)) != nullptr; }));
  QTest::mouseClick(box->findChild<QAbstractButton*>("button1"), Qt::LeftButton);
  ASSERT_TRUE(display.ProcessUntil([&] { return display.WindowWidget(id) == nullptr; }, 20000));
  status_t st;
  wait_for_thread(thread, &st);
}

}  // namespace
