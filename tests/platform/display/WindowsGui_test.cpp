// Several conversation windows on real Qt widgets (QT_QPA_PLATFORM=offscreen):
// the activity dot on a window's icon and its clearing when the user looks,
// the keys that go from window to window, and the tabs layout, where one main
// window holds them all beside a tree of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/QelvoEvents.h"
#include "platform/display/DisplayNotifier.h"
#include "platform/display/DisplayTabs.h"
#include "platform/display/DisplayWindow.h"
#include "platform/display/QelvoDisplay.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

const BRect kQuery(50, 50, 400, 300);
const BRect kChannel(50, 50, 550, 400);
const QColor kNews(30, 160, 60), kMention(220, 30, 30), kNoDot(40, 90, 160);

// The colour where an icon has its dot (the application icon's own there when none).
QColor DotOf(const QIcon& icon) { return icon.pixmap(32, 32).toImage().pixelColor(24, 8); }

std::unique_ptr<QelvoDisplay> NewDisplay() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_display";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QelvoDisplay>(nullptr, argc, argv);
}

// The model's view: whether the window knows the user works in it, and its count.
bool ModelActive(Qelvo_MsgWin* w) {
  if (!Barrier(w)) return false;
  w->Lock();
  const bool active = w->IsActive();
  w->Unlock();
  return active;
}

// Conversation windows shown on a display, ended at the end.
class Windows {
 public:
  explicit Windows(QelvoDisplay* display) : display_(display) {}
  ~Windows() { EXPECT_TRUE(CloseAll()); }

  Qelvo_MsgWin* Add(Qelvo_MsgWin* w) {
    models_.push_back(w);
    ids_.push_back(w->DisplayId());
    links_.emplace_back(w);
    w->Show();
    threads_.push_back(w->Thread());
    return w;
  }
  // Every window's Qt widget, once each is shown.
  bool WaitShown(std::vector<DisplayWindow*>* out) {
    return display_->ProcessUntil([&] {
      out->clear();
      for (Qelvo_MsgWin* w : models_) {
        auto* shown = qobject_cast<DisplayWindow*>(display_->WindowWidget(w->DisplayId()));
        if (!shown || !shown->IsShown()) return false;
        out->push_back(shown);
      }
      return true;
    });
  }
  // Through messengers: a window the test closed already has gone.
  bool CloseAll() {
    for (const BMessenger& link : links_) link.SendMessage(B_QUIT_REQUESTED);
    models_.clear();
    links_.clear();
    const bool gone = display_->ProcessUntil([&] {
      for (int32 id : ids_)
        if (display_->WindowWidget(id)) return false;
      return true;
    });
    ids_.clear();
    for (thread_id t : threads_) {
      status_t st;
      wait_for_thread(t, &st);
    }
    threads_.clear();
    return gone;
  }

 private:
  QelvoDisplay* display_;
  std::vector<Qelvo_MsgWin*> models_;
  std::vector<int32> ids_;
  std::vector<BMessenger> links_;
  std::vector<thread_id> threads_;
};

TEST(WindowsGui, ActivityDotsClearOnActivationAndKeysGoFromWindowToWindow) {
  auto display = NewDisplay();
  RunningStandIn server;
  std::vector<DisplayWindow*> shown;
  {
    Windows windows(display.get());
    Qelvo_MsgWin* ann = windows.Add(new Qelvo_MsgWin(kQuery, "ann", server.looper, nullptr));
    Qelvo_MsgWin* lobby = windows.Add(new Qelvo_ChanWin(kChannel, "#lobby", server.looper, nullptr));
    Qelvo_MsgWin* bob = windows.Add(new Qelvo_MsgWin(kQuery, "bob", server.looper, nullptr));
    const std::vector<Qelvo_MsgWin*> models = {ann, lobby, bob};
    ASSERT_TRUE(windows.WaitShown(&shown));
    // Only the one the user works in is active, in the model too.
    auto onlyActive = [&](size_t which) {
      return display->ProcessUntil([&] {
        for (size_t i = 0; i < models.size(); ++i)
          if (shown[i]->isActiveWindow() != (i == which) || ModelActive(models[i]) != (i == which))
            return false;
        return true;
      });
    };
    shown[0]->activateWindow();
    ASSERT_TRUE(onlyActive(0));
    for (DisplayWindow* w : shown) EXPECT_EQ(DotOf(w->windowIcon()), kNoDot);

    // A private message to bob: a green dot, and the desktop is asked to look.
    BMessage hi = FromServer(":bob!b@h PRIVMSG me :are you there?");
    ASSERT_EQ(bob->PostMessage(&hi), B_OK);
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[2]->Mark() == B_NEW_ACTIVITY; }));
    EXPECT_EQ(DotOf(shown[2]->windowIcon()), kNews);
    EXPECT_EQ(shown[2]->AttentionAsked(), 1);
    EXPECT_EQ(shown[2]->windowTitle(), "bob");
    // A channel line only marks; a mention marks red and asks.
    BMessage chat = FromServer(":carl!c@h PRIVMSG #lobby :hello all");
    ASSERT_EQ(lobby->PostMessage(&chat), B_OK);
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[1]->Mark() == B_NEW_ACTIVITY; }));
    EXPECT_EQ(shown[1]->AttentionAsked(), 0);
    lobby->Lock();
    lobby->NoteActivity(true);
    lobby->Unlock();
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[1]->Mark() == B_MENTION_ACTIVITY; }));
    EXPECT_EQ(DotOf(shown[1]->windowIcon()), kMention);
    EXPECT_EQ(shown[1]->AttentionAsked(), 1);
    EXPECT_EQ(shown[1]->windowTitle(), "#lobby - <no topic>");
    // The window working in is never marked.
    EXPECT_EQ(shown[0]->Mark(), B_NO_ACTIVITY);

    // Alt+2: the second window, looked at: its dot goes.
    QTest::keyClick(shown[0], Qt::Key_2, Qt::AltModifier);
    ASSERT_TRUE(onlyActive(1));
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[1]->Mark() == B_NO_ACTIVITY; }));
    EXPECT_EQ(DotOf(shown[1]->windowIcon()), kNoDot);
    EXPECT_EQ(lobby->UnreadLines(), 0);
    EXPECT_EQ(shown[2]->Mark(), B_NEW_ACTIVITY);  // bob's not yet
    // Ctrl+Page Down: the next; after the last, the first.
    QTest::keyClick(shown[1], Qt::Key_PageDown, Qt::ControlModifier);
    ASSERT_TRUE(onlyActive(2));
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[2]->Mark() == B_NO_ACTIVITY; }));
    QTest::keyClick(shown[2], Qt::Key_PageDown, Qt::ControlModifier);
    ASSERT_TRUE(onlyActive(0));
    // Alt+Left and Ctrl+Page Up: the previous; before the first, the last.
    QTest::keyClick(shown[0], Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(onlyActive(2));
    QTest::keyClick(shown[2]->findChild<QLineEdit*>(), Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_TRUE(onlyActive(1));
    QTest::keyClick(shown[1], Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(onlyActive(2));
  }
}

TEST(WindowsGui, TabsHoldEveryWindowInATreeBesideTheSelectedOne) {
  auto display = NewDisplay();
  display->UseTabs(true);
  auto* tabs = qobject_cast<DisplayTabs*>(display->TabsWindow());
  ASSERT_NE(tabs, nullptr);
  RunningStandIn server;
  std::vector<DisplayWindow*> shown;
  {
    Windows windows(display.get());
    Qelvo_MsgWin* first = windows.Add(new Qelvo_MsgWin(kQuery, "server", server.looper, nullptr));
    Qelvo_MsgWin* lobby = windows.Add(new Qelvo_ChanWin(kChannel, "#lobby", server.looper, nullptr));
    Qelvo_MsgWin* bob = windows.Add(new Qelvo_MsgWin(kQuery, "bob", server.looper, nullptr));
    ASSERT_TRUE(windows.WaitShown(&shown));
    QTreeWidget* tree = tabs->Tree();
    auto* stack = tabs->findChild<QStackedWidget*>("conversation");
    ASSERT_NE(stack, nullptr);
    ASSERT_TRUE(display->ProcessUntil([&] { return tabs->isVisible() && tree->topLevelItemCount() == 1; }));
    // One main window; the first window on top, the others under it.
    for (DisplayWindow* w : shown) EXPECT_EQ(w->window(), tabs);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 2);
    EXPECT_EQ(top->text(0), "server");
    EXPECT_EQ(top->child(0)->text(0), "#lobby - <no topic>");
    EXPECT_EQ(top->child(1)->text(0), "bob");
    EXPECT_EQ(stack->currentWidget(), shown[0]);
    // The page fills its place, and the model lays its views out for it.
    const int width = stack->width();
    ASSERT_TRUE(display->ProcessUntil([&] {
      if (!Barrier(first)) return false;
      first->Lock();
      const float modelWidth = first->Frame().Width();
      first->Unlock();
      return shown[0]->width() == width && modelWidth == width - 1;
    }));

    tabs->activateWindow();
    ASSERT_TRUE(display->ProcessUntil([&] { return tabs->isActiveWindow() && ModelActive(first); }));
    EXPECT_FALSE(ModelActive(lobby));
    // A line in #lobby while the server window is shown: its entry has the dot.
    BMessage chat = FromServer(":carl!c@h PRIVMSG #lobby :hello all");
    ASSERT_EQ(lobby->PostMessage(&chat), B_OK);
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[1]->Mark() == B_NEW_ACTIVITY; }));
    EXPECT_EQ(DotOf(top->child(0)->icon(0)), kNews);
    EXPECT_EQ(DotOf(top->child(1)->icon(0)), kNoDot);
    EXPECT_EQ(DotOf(tabs->windowIcon()), kNews);

    // A click on bob's entry shows bob's conversation, where typing goes to bob.
    const QRect bobRow = tree->visualItemRect(top->child(1));
    ASSERT_TRUE(bobRow.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, bobRow.center());
    ASSERT_TRUE(display->ProcessUntil([&] { return stack->currentWidget() == shown[2] && ModelActive(bob); }));
    EXPECT_FALSE(ModelActive(first));
    EXPECT_EQ(tabs->windowTitle(), "bob");
    auto* line = shown[2]->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QTest::keyClicks(line, "hello bob");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(server.WaitForCount(1));
    std::vector<Posted> posts = server.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].raw, "PRIVMSG bob :hello bob");

    // Alt+2 selects the second entry, and looking clears its dot.
    QTest::keyClick(line, Qt::Key_2, Qt::AltModifier);
    ASSERT_TRUE(display->ProcessUntil([&] { return stack->currentWidget() == shown[1] && ModelActive(lobby); }));
    ASSERT_TRUE(display->ProcessUntil([&] { return DotOf(top->child(0)->icon(0)) == kNoDot; }));
    EXPECT_EQ(tree->currentItem(), top->child(0));
    EXPECT_EQ(DotOf(tabs->windowIcon()), kNoDot);
    // Ctrl+Page Up: the one before, the server's.
    QTest::keyClick(shown[1], Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_TRUE(display->ProcessUntil([&] { return stack->currentWidget() == shown[0] && ModelActive(first); }));
    EXPECT_EQ(tree->currentItem(), top);

    // A window the user opened (their JOIN, /query) comes before them; one
    // that opens by itself does not.
    auto* carl = new Qelvo_MsgWin(kQuery, "carl", server.looper, nullptr);
    windows.Add(carl);
    auto* dev = new Qelvo_ChanWin(kChannel, "#dev", server.looper, nullptr);
    dev->Activate();
    windows.Add(dev);
    ASSERT_TRUE(windows.WaitShown(&shown));
    ASSERT_TRUE(display->ProcessUntil([&] { return stack->currentWidget() == shown[4] && ModelActive(dev); }));
    ASSERT_EQ(top->childCount(), 4);
    EXPECT_EQ(top->child(3)->text(0), "#dev - <no topic>");
    EXPECT_FALSE(ModelActive(carl));

    // A click on a notification of a page not shown selects its entry.
    int notified = 0;
    DisplayNotifier::SetSink([&](const QString&, const QString&) { return static_cast<uint>(++notified); });
    lobby->Lock();
    lobby->Notify("carl: lunch?");
    lobby->Unlock();
    ASSERT_TRUE(display->ProcessUntil([&] { return notified == 1; }));
    DisplayNotifier::Get().Clicked(1);
    DisplayNotifier::SetSink(nullptr);
    ASSERT_TRUE(display->ProcessUntil([&] { return stack->currentWidget() == shown[1] && ModelActive(lobby); }));
    EXPECT_EQ(tree->currentItem(), top->child(0));
    EXPECT_FALSE(shown[4]->isVisible());
    dev->Lock();
    dev->Activate();  // back to where it was
    dev->Unlock();
    ASSERT_TRUE(display->ProcessUntil([&] { return stack->currentWidget() == shown[4]; }));

    // Ctrl+W closes the conversation shown, not the main window; the entry
    // above it is shown instead.
    const int32 devId = dev->DisplayId();
    QTest::keyClick(shown[4]->findChild<QLineEdit*>(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(display->ProcessUntil([&] { return display->WindowWidget(devId) == nullptr; }));
    ASSERT_EQ(top->childCount(), 3);
    EXPECT_EQ(stack->currentWidget(), shown[3]);
    EXPECT_TRUE(tabs->isVisible());
    EXPECT_TRUE(display->ProcessUntil([&] { return ModelActive(carl); }));
  }
  // Gone with their windows.
  EXPECT_EQ(tabs->Tree()->topLevelItemCount(), 0);
}

}  // namespace

// A mention or a private message in a window the user is not working in
// asks the desktop for a notification (the recording seam here): the
// window's name and the line's text, at most one a window in a while, and
// none while they are off.
TEST(WindowsGui, MentionsAndPrivateMessagesElsewhereAreNotified) {
  auto display = NewDisplay();
  RunningStandIn server;
  std::vector<std::pair<std::string, std::string>> asked;
  DisplayNotifier::SetSink([&](const QString& title, const QString& text) {
    asked.emplace_back(title.toStdString(), text.toStdString());
    return static_cast<uint>(asked.size());
  });
  std::vector<DisplayWindow*> shown;
  {
    Windows windows(display.get());
    Qelvo_MsgWin* here = windows.Add(new Qelvo_MsgWin(kQuery, "here", server.looper, nullptr));
    Qelvo_MsgWin* lobby = windows.Add(new Qelvo_ChanWin(kChannel, "#lobby", server.looper, nullptr));
    Qelvo_MsgWin* ann = windows.Add(new Qelvo_MsgWin(kQuery, "ann", server.looper, nullptr));
    ASSERT_TRUE(windows.WaitShown(&shown));
    shown[0]->activateWindow();
    ASSERT_TRUE(display->ProcessUntil([&] { return ModelActive(here) && !ModelActive(lobby); }));
    BMessage words(QeMW);
    words.AddString(QELVO_OWNNICK, "me");
    ASSERT_EQ(lobby->PostMessage(&words), B_OK);
    auto say = [&](Qelvo_MsgWin* w, const std::string& line) {
      BMessage m = FromServer(line.c_str());
      ASSERT_EQ(w->PostMessage(&m), B_OK);
      ASSERT_TRUE(Barrier(w));
    };
    say(lobby, ":carl!c@h PRIVMSG #lobby :hello all");
    say(lobby, ":carl!c@h PRIVMSG #lobby :me: look \x06" "Bhere\x06" "B");  // styled
    say(lobby, ":carl!c@h PRIVMSG #lobby :me, again");  // within the gap
    say(ann, ":ann!a@h PRIVMSG me :psst");
    say(here, ":zed!z@h PRIVMSG me :me too");  // the window worked in
    ASSERT_TRUE(display->ProcessUntil([&] { return asked.size() >= 2; }));
    Qelvo_MsgWin::SetDesktopNotices(false);
    say(ann, ":bob!b@h PRIVMSG me :hidden");
    Qelvo_MsgWin::SetDesktopNotices(true);
    // Everything posted has been drawn: nothing more comes.
    ASSERT_TRUE(display->ProcessUntil([&] { return shown[2]->Mark() == B_NEW_ACTIVITY; }));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                         {"#lobby - <no topic>", "<carl> me: look here"}, {"ann", "<ann> psst"}}));
  }
  DisplayNotifier::SetSink(nullptr);
}
