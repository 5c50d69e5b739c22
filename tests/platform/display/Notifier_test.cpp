// Desktop notifications of a shown window: through the seam tests use, and
// through a real session bus (a dbus-daemon of the test's own) to a small
// notification service, whose click brings the window up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/DisplayNotifier.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/interface/BWindow.h"
#include "support/Fixtures.h"
#include "support/Process.h"

namespace {

using qvtest::TempDir;
using qvtest::WaitUntil;

// Sanitizer builds under a loaded machine start processes and a bus slowly.
constexpr int kSlowMs = 60000;

class Notifier : public qvtest::DisplayTest {
 protected:
  void TearDown() override {
    DisplayNotifier::SetSink(nullptr);
    for (BWindow* w : windows_) {
      w->Lock();
      w->Quit();
    }
  }

  BWindow* Open(const char* title) {
    auto* w = new BWindow(BRect(40, 80, 340, 280), title, B_TITLED_WINDOW, 0);
    w->Show();
    windows_.push_back(w);
    int32 id = w->DisplayId();
    EXPECT_TRUE(display_->ProcessUntil([&] {
      QWidget* q = display_->WindowWidget(id);
      return q && q->isVisible();
    }, kSlowMs));
    return w;
  }
  QWidget* Qt(BWindow* w) { return display_->WindowWidget(w->DisplayId()); }
  static void Notify(BWindow* w, const char* text) {
    w->Lock();
    w->Notify(text);
    w->Unlock();
  }

  std::vector<BWindow*> windows_;
};


TEST_F(Notifier, ANotificationIsHeadedByTheWindowAndItsClickBringsItUp) {
  std::vector<std::pair<std::string, std::string>> asked;
  DisplayNotifier::SetSink([&](const QString& title, const QString& text) {
    asked.emplace_back(title.toStdString(), text.toStdString());
    return static_cast<uint>(asked.size());
  });
  BWindow* chat = Open("#qelvo");
  BWindow* other = Open("other");
  Notify(chat, "ann: qelvoer, look");
  ASSERT_TRUE(display_->ProcessUntil([&] { return asked.size() == 1; }, kSlowMs));
  EXPECT_EQ(asked[0], std::make_pair(std::string("#qelvo"), std::string("ann: qelvoer, look")));
  Qt(other)->activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return QApplication::activeWindow() == Qt(other); }, kSlowMs));
  DisplayNotifier::Get().Clicked(1);
  EXPECT_TRUE(display_->ProcessUntil([&] { return QApplication::activeWindow() == Qt(chat); }, kSlowMs));
  // A click on a notification of a window that has gone does nothing.
  DisplayNotifier::Get().Clicked(1);
  DisplayNotifier::Get().Clicked(77);
}

TEST_F(Notifier, ARealServiceOnTheSessionBusShowsItAndItsClickBringsTheWindowUp) {
  TempDir dir;
  const std::string conf = dir / "bus.conf";
  qvtest::WriteFile(conf,
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" + dir.Path() +
                        "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                        "<allow own=\"*\"/></policy></busconfig>\n");
  pid_t bus = SpawnServer({"/usr/bin/dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"},
                          dir.Path(), dir / "bus.out");
  if (bus < 0) GTEST_SKIP() << "dbus-daemon cannot be started";
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir / "bus.out").find('\n') != std::string::npos; },
                        std::chrono::milliseconds(kSlowMs)));
  std::string address = ReadWholeFile(dir / "bus.out");
  address.resize(address.find('\n'));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  pid_t service = SpawnServer({QELVO_NOTIFICATION_SERVICE}, dir.Path(), dir / "service.out");
  ASSERT_GT(service, 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir / "service.out").find("ready\n") != std::string::npos; },
                        std::chrono::milliseconds(kSlowMs)))
      << ReadWholeFile(dir / "service.out");

  BWindow* chat = Open("ann");
  BWindow* other = Open("other");
  Qt(other)->activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return QApplication::activeWindow() == Qt(other); }, kSlowMs));
  Notify(chat, "ann: are you there?");
  EXPECT_TRUE(display_->ProcessUntil(
      [&] { return ReadWholeFile(dir / "service.out").find("ann|ann: are you there?\n") != std::string::npos; }, kSlowMs))
      << ReadWholeFile(dir / "service.out");
  // The service clicks it at once.
  EXPECT_TRUE(display_->ProcessUntil([&] { return QApplication::activeWindow() == Qt(chat); }, kSlowMs));
  StopServer(&service);
  StopServer(&bus);
}

}  // namespace
