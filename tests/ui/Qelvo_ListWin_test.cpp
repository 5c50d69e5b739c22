// The channel listing: /list as sent, the replies in one window of their
// own (rows, sorting, reuse by the next listing, a double click joining),
// and the window's bounds against what a server may send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/interface/BTableView.h"
#include "ui/ClientHarness.h"
#include "ui/Qelvo_ListWin.h"

using namespace qvclient;
using qvtest::Barrier;
using qvtest::FromServer;
using qvtest::RunningStandIn;
using qvtest::WindowPtr;
using qvtest::WithLock;

namespace {

using Row = std::vector<std::string>;

std::vector<Row> Rows(Qelvo_ListWin* w) {
  return WithLock(w, [&] {
    std::vector<Row> rows;
    BTableView* t = w->Table();
    for (int32 i = 0; i < t->CountRows(); ++i) rows.push_back({t->CellAt(i, 0), t->CellAt(i, 1), t->CellAt(i, 2)});
    return rows;
  });
}

std::string TitleOf(Qelvo_ListWin* w) {
  return WithLock(w, [&] { return std::string(w->Title()); });
}

// The list windows the router holds.
std::vector<Qelvo_ListWin*> ListWindows(Client& client) {
  return client.Locked([&] {
    std::vector<Qelvo_ListWin*> found;
    for (int32 i = 0; QvRoutedWindow* w = client.window()->Router().WindowAt(i); ++i)
      if (auto* l = dynamic_cast<Qelvo_ListWin*>(w)) found.push_back(l);
    return found;
  });
}

// What the display posts for a click on a column's title, or a double
// click on a row of the rows shown.
void ClickTitle(Qelvo_ListWin* w, int32 column) {
  BMessage click(B_TABLE_SORT);
  click.AddInt32("view", w->Table()->ViewId());
  click.AddInt32("column", column);
  w->PostMessage(&click);
  Barrier(w);
}
void DoubleClick(Qelvo_ListWin* w, int32 row) {
  BMessage click(B_TABLE_INVOKED);
  click.AddInt32("view", w->Table()->ViewId());
  click.AddInt32("row", row);
  click.AddInt32("generation", WithLock(w, [&] { return w->Table()->Generation(); }));
  w->PostMessage(&click);
  Barrier(w);
}

class ListWindowTest : public ClientTest {};

TEST_F(ListWindowTest, ListCommandSendsOneLine) {
  Client& client = Connect();
  const struct {
    const char* typed;
    const char* sent;
  } cases[] = {
      {"/list", "LIST"},
      {"/LIST #linux*", "LIST #linux*"},
      // A CR in the mask cannot start a second command.
      {"/list #a\rJOIN #evil", "LIST #aJOIN #evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(client.Type(c.typed));
    std::string line;
    ASSERT_TRUE(peer.Read(&line));
    EXPECT_EQ(line, c.sent);
    std::vector<std::string> more;
    ASSERT_TRUE(peer.Sync(&more));
    EXPECT_TRUE(more.empty()) << testing::PrintToString(more);
  }
}

TEST_F(ListWindowTest, RepliesFillOneWindowThatSortsAndServesTheNextListing) {
  Client& client = Connect();
  ASSERT_TRUE(client.Type("/list"));
  std::string line;
  ASSERT_TRUE(peer.Read(&line));
  for (const char* l : {":srv 001 me :Welcome", ":srv 321 me Channel :Users  Name",
                        ":srv 322 me #b 5 :\x02" "bold\x02 and \x03" "4red\x03 topic", ":srv 322 me #a 12 :",
                        ":srv 322 me #c\x07 3 :plain"})
    ASSERT_TRUE(peer.Send(l));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  std::vector<Qelvo_ListWin*> windows = ListWindows(client);
  ASSERT_EQ(windows.size(), 1u);
  Qelvo_ListWin* w = windows[0];
  EXPECT_EQ(TitleOf(w), "Listing... Channels (3)");
  // The topic without its styles; a control character shown as one.
  EXPECT_EQ(Rows(w), (std::vector<Row>{{"#b", "5", "bold and red topic"}, {"#a", "12", ""}, {"#c^G", "3", "plain"}}));

  ASSERT_TRUE(peer.Send(":srv 323 me :End of LIST") && peer.Sync());
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(TitleOf(w), "Channels (3)");
  // None of the replies shows in the server window.
  EXPECT_EQ(client.Text().find("#b"), std::string::npos) << client.Text();
  EXPECT_EQ(client.Text().find("End of LIST"), std::string::npos) << client.Text();

  // By users, the most first; again, the fewest first; by name.
  ClickTitle(w, 1);
  EXPECT_EQ(Rows(w)[0][0], "#a");
  EXPECT_EQ(Rows(w)[2][0], "#c^G");
  ClickTitle(w, 1);
  EXPECT_EQ(Rows(w)[0][0], "#c^G");
  ClickTitle(w, 0);
  EXPECT_EQ(Rows(w)[0][0], "#a");
  ClickTitle(w, 1);

  // The next listing, without a 321 this time: the same window, emptied,
  // still sorted as the user chose.
  for (const char* l : {":srv 322 me #z 1 :", ":srv 322 me #y 7 :", ":srv 323 me :End of LIST"})
    ASSERT_TRUE(peer.Send(l));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  ASSERT_EQ(ListWindows(client), std::vector<Qelvo_ListWin*>{w});
  EXPECT_EQ(Rows(w), (std::vector<Row>{{"#y", "7", ""}, {"#z", "1", ""}}));
  EXPECT_EQ(TitleOf(w), "Channels (2)");

  // A double click joins the channel of the row.
  DoubleClick(w, 1);
  ASSERT_TRUE(peer.Read(&line));
  EXPECT_EQ(line, "JOIN #z");
}

TEST(ListWindow, KeepsItsBoundsAndJoinsOnlyOneChannel) {
  RunningStandIn server;
  WindowPtr<Qelvo_ListWin> w(new Qelvo_ListWin(BRect(50, 50, 650, 450), server.looper));
  w->Show();
  // A topic is cut between characters; a name that would join more than
  // one channel (or part them all, "0") joins none.
  std::string topic = "a";
  for (int i = 0; i < 1000; ++i) topic += "\xC3\xA9";
  for (const std::string& l :
       {":srv 322 me #ok 2 :" + topic, std::string(":srv 322 me #a,0 1 :"), std::string(":srv 322 me #x")}) {
    BMessage event = FromServer(l.c_str());
    w->PostMessage(&event);
  }
  ASSERT_TRUE(Barrier(w.get()));
  std::vector<Row> rows = Rows(w.get());
  ASSERT_EQ(rows.size(), 2u);  // the line without its fields is dropped
  EXPECT_LE(rows[0][2].size(), Qelvo_ListWin::kTopicBytes);
  EXPECT_GT(rows[0][2].size(), Qelvo_ListWin::kTopicBytes - 2);
  EXPECT_TRUE(qvtest::IsWholeUtf8(rows[0][2]));
  DoubleClick(w.get(), 1);
  EXPECT_TRUE(server.Posts().empty());
  DoubleClick(w.get(), 0);
  std::vector<qvtest::Posted> posts = server.TakePosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].what, QeSM);
  EXPECT_EQ(posts[0].raw, "JOIN #ok");

  // Past the bound the rows are counted, not kept; a new listing starts
  // from none.
  for (int32 i = 2; i < Qelvo_ListWin::kMaxRows + 5; ++i) {
    BMessage event = FromServer((":srv 322 me #c" + std::to_string(i) + " 1 :t").c_str());
    w->PostMessage(&event);
    if (i % 20000 == 0) ASSERT_TRUE(Barrier(w.get()));
  }
  BMessage end = FromServer(":srv 323 me :End");
  w->PostMessage(&end);
  ASSERT_TRUE(Barrier(w.get()));
  EXPECT_EQ(WithLock(w.get(), [&] { return w->Table()->CountRows(); }), Qelvo_ListWin::kMaxRows);
  EXPECT_EQ(w->Dropped(), 5);
  EXPECT_EQ(TitleOf(w.get()), "Channels (200000 kept, 5 more not)");
  BMessage again = FromServer(":srv 322 me #new 1 :");
  w->PostMessage(&again);
  ASSERT_TRUE(Barrier(w.get()));
  EXPECT_EQ(Rows(w.get()), (std::vector<Row>{{"#new", "1", ""}}));
  EXPECT_EQ(TitleOf(w.get()), "Listing... Channels (1)");
}

}  // namespace
