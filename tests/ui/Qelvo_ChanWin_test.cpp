/*
 * Drives a channel window with server lines, typed commands and quit requests, and checks its
 * text, title, member list and what it posts to the server looper. Tests of events mostly use a
 * window that is not running: Feed parses lines and hands them over on the test thread, so results
 * are ready on return. The ChanWinRunning tests show the window and post to its own thread, then
 * wait on both loopers before looking. Member tests announce the server's features where ranks
 * matter, send names replies and end them with a 366 before reading the rows, unless the
 * unfinished burst is itself the subject.
 */
#include "ui/Qelvo_ChanWin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/interface/BListView.h"
#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "core/NickColours.h"
#include "core/ParseServerLine.h"
#include "core/ServerFeatures.h"
#include "net/WireLine.h"
#include "platform/text/TextEncoding.h"
#include "ui/LineDecor.h"
#include "ui/QvListItem.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

// 500 wide and 350 high, the size from which the layout test's positions follow.
const BRect kChannelFrame(50, 50, 550, 400);

using Rows = std::vector<std::string>;

// Gives bare nicks in list order, without the rank symbol that RowText puts in front. It takes no
// lock: that is fine on a window that is not running, but with a running one the caller must hold
// the lock.
Rows RowsOf(Qelvo_ChanWin* win) {
  Rows rows;
  BListView* list = win->MemberList();
  for (int32 i = 0; i < list->CountItems(); ++i)
    rows.push_back(static_cast<QvListItem*>(list->ItemAt(i))->Nick());
  return rows;
}

// Feeds server lines to a window that is not running, on the test thread.
void Feed(Qelvo_ChanWin* win, std::initializer_list<const char*> lines) {
  win->Lock();
  for (const char* line : lines) {
    // The event goes straight to the window's handler rather than through its queue, so everything
    // a line causes in the window has happened before the next is parsed.
    BMessage event = FromServer(line);
    win->AddLine_Message(&event);
  }
  win->Unlock();
}

// Hands the window the features a 005 with tokens gives, as the router does.
void Announce(Qelvo_ChanWin* win, const std::string& tokens) {
  // Begins from default features on each call, so nothing of an earlier announcement is carried
  // over. A test that announces twice has to repeat its PREFIX token the second time.
  ServerFeatures features;
  ApplyIsupportTokens(&features, SplitTokens(tokens));
  BMessage snapshot(QeFS);
  snapshot.AddString(QELVO_MSG, IsupportTokens(features).c_str());
  win->Lock();
  win->MessageReceived(&snapshot);
  win->Unlock();
}

// Modes and symbols pair up by position, highest rank first: q is ~, a is &, o is @, h is % and v
// is +.
const char* kFivePrefixes = "PREFIX=(qaohv)~&@%+";

// The window gets the server's looper as its target, so whatever it posts can be read back from
// server.Posts().
WindowPtr<Qelvo_ChanWin> Lobby(RunningStandIn& server) {
  return WindowPtr<Qelvo_ChanWin>(new Qelvo_ChanWin(kChannelFrame, "#lobby", server.looper, nullptr));
}

// A channel with ann, bob and carl.
WindowPtr<Qelvo_ChanWin> LobbyWithMembers(RunningStandIn& server) {
  // The nicks are given three different ranks, op, voice and none, so that kStart is in order by
  // rank as well as by name.
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  Feed(win.get(), {":srv 353 me = #lobby :@ann +bob carl", ":srv 366 me #lobby :End of /NAMES list."});
  // The 366 is shown; start from an empty text.
  win->Lock();
  // Checked before it is wiped, so a change in how the 366 is shown fails here. The tests that
  // follow rely on the empty text, some by expecting a length of 0.
  EXPECT_EQ(LastShownLine(win->TextView()), "<srv> End of /NAMES list: #lobby");
  win->TextView()->SetText(nullptr);
  win->Unlock();
  return win;
}

struct ChannelCase {
  const char* line;
  const char* shown;  // last line, or null for nothing
  Rows rows;          // the member list afterwards
  const char* title = nullptr;  // the title afterwards, when it matters
};

const Rows kStart = {"ann", "bob", "carl"};

// The style escape stands in a literal of its own before b, B or C, since those are hex digits and
// would be read into the escape. N is not one, so there the two may be joined.
std::vector<ChannelCase> ChannelEvents() {
  // Nicks are matched without regard to case but shown as the line spells them: BOB QUIT removes
  // bob and prints BOB. QUIT and NICK name no channel and show nothing for the unlisted zed,
  // whereas his PART and his being kicked are shown though the list stays as it was.
  return {
      {":dave!d@h JOIN :#lobby", "\x06" "b\x06" "CF2JOIN <dave>", {"ann", "bob", "carl", "dave"}},
      {":dave!d@h JOIN #lobby", "\x06" "b\x06" "CF2JOIN <dave>", {"ann", "bob", "carl", "dave"}},
      {":Dave JOIN #lobby", "\x06" "b\x06" "CF2JOIN <Dave>", {"ann", "bob", "carl", "Dave"}},
      {":bob PART #lobby :bye", "\x06" "b\x06" "CF4PART <bob> (bye)", {"ann", "carl"}},
      {":bob PART #lobby :", "\x06" "b\x06" "CF4PART <bob>", {"ann", "carl"}},
      {":bob PART :#lobby", "\x06" "b\x06" "CF4PART <bob>", {"ann", "carl"}},
      {":zed PART #lobby", "\x06" "b\x06" "CF4PART <zed>", kStart},
      {":BOB QUIT :bye", "\x06" "BQUIT <BOB> bye", {"ann", "carl"}},
      {":bob QUIT", "\x06" "BQUIT <bob> ", {"ann", "carl"}},
      {":bob QUIT bye", "\x06" "BQUIT <bob> bye", {"ann", "carl"}},
      {":zed QUIT :bye", nullptr, kStart},
      // A new nick keeps the ranks: voiced zed stays above carl.
      {":bob NICK :zed", "\x06" "BNICK <bob> -> <zed>", {"ann", "zed", "carl"}},
      {":bob NICK zed", "\x06" "BNICK <bob> -> <zed>", {"ann", "zed", "carl"}},
      {":carl NICK :Aaron", "\x06" "BNICK <carl> -> <Aaron>", {"ann", "bob", "Aaron"}},
      {":zed NICK :bob", nullptr, kStart},
      {":ann KICK #lobby bob :flooding", "\x06" "b\x06" "CFC<ann> kicked <bob>, reason: flooding", {"ann", "carl"}},
      {":ann KICK #lobby bob :", "\x06" "b\x06" "CFC<ann> kicked <bob>, reason: ", {"ann", "carl"}},
      {":ann KICK #lobby bob", "\x06" "b\x06" "CFC<ann> kicked <bob>, reason: ", {"ann", "carl"}},
      {":ann KICK #lobby zed :who", "\x06" "b\x06" "CFC<ann> kicked <zed>, reason: who", kStart},
      {":ann TOPIC #lobby :New topic", "\x06" "BTOPIC <ann> New topic", kStart, "#lobby New topic"},
      {":ann TOPIC #lobby word", "\x06" "BTOPIC <ann> word", kStart, "#lobby word"},
      {":ann TOPIC #lobby :", "\x06" "BTOPIC <ann> ", kStart, "#lobby "},
      {":srv 332 me #lobby :Welcome home", "\x06" "BTopic:\x06" "N Welcome home", kStart, "#lobby Welcome home"},
      {":srv 332 me #lobby :a:b", "\x06" "BTopic:\x06" "N a:b", kStart, "#lobby a:b"},
      {":srv 332 me #lobby topicword", "\x06" "BTopic:\x06" "N topicword", kStart, "#lobby topicword"},
      {":srv 332 me #lobby", "\x06" "BTopic:\x06" "N ", kStart, "#lobby "},
      {":srv 332 me", nullptr, kStart, "#lobby - <no topic>"},
      {":srv 353 me = #lobby :ann bob", nullptr, kStart},
      {":bob PRIVMSG #lobby :hi", "<bob>\thi", kStart},
      {":bob NOTICE #lobby :hey", "\x06" "BNOTICE from <bob>:\x06N hey", kStart},
      {":ann MODE #lobby +o bob", "\x06" "b\x06" "CF9<ann> sets mode +o bob", kStart},
      {":srv 366 me #lobby :End", "<srv> #lobby End", kStart},
      {":srv 404 me #lobby :Cannot send", "<srv> Cannot send: #lobby", kStart},
      {":srv 331 me #lobby :No topic is set", "No topic is set", kStart},
      {":srv 333 me #lobby ann!a@h", "set by ann", kStart},
      {":srv 333 me #other ann!a@h", "<srv> Topic of #other set by ann", kStart},
      {":ann INVITE bob :#lobby", "\x06" "b\x06" "CF3<ann> invited <bob> to #lobby", kStart},
      {":ann INVITE bob", nullptr, kStart},
      {":ann!a@h CHGHOST anne new.host", "\x06" "CFE<ann> changed host to anne@new.host", kStart},
      {":ann!a@h CHGHOST anne", nullptr, kStart},
      {":ann!a@h SETNAME :Ann Other", "\x06" "CFE<ann> changed real name to: Ann Other", kStart},
      {":ann!a@h AWAY :lunch", nullptr, kStart},
      {":ann!a@h AWAY", nullptr, kStart},
      {":ann!a@h ACCOUNT ann", nullptr, kStart},
      {":srv FAIL JOIN CHANNEL_FULL #lobby :Channel is full", "\x06" "BFAIL JOIN:\x06N Channel is full", kStart},
      {":srv WARN * SOMETHING :Take care", "\x06" "BWARN:\x06N Take care", kStart},
      {":srv NOTE CHATHISTORY X :Only an hour", "\x06" "BNOTE CHATHISTORY:\x06N Only an hour", kStart},
      {":srv FAIL JOIN", ":srv FAIL JOIN", kStart},  // too short: as it came
  };
}

TEST(ChanWinEvents, EachTypeShowsItsLineAndKeepsTheList) {
  RunningStandIn server;
  for (const ChannelCase& c : ChannelEvents()) {
    SCOPED_TRACE(c.line);
    // A fresh window for each case, so the rows expected are those of kStart with one event
    // applied.
    WindowPtr<Qelvo_ChanWin> win = LobbyWithMembers(server);
    win->Lock();
    // A known last line: if it is still last afterwards, the event showed nothing.
    win->AddLine("before");
    win->Unlock();
    Feed(win.get(), {c.line});
    win->Lock();
    EXPECT_EQ(LastShownLine(win->TextView()), std::string(c.shown ? c.shown : "before"));
    std::string expected = "before\n" + (c.shown ? PlainText(c.shown) + "\n" : "");
    // Comparing the whole text also catches an extra line placed ahead of the expected one, which
    // the check of the last line would miss.
    EXPECT_EQ(win->TextView()->Text(), expected);
    EXPECT_EQ(RowsOf(win.get()), c.rows);
    if (c.title) {
      EXPECT_STREQ(win->Title(), c.title);
    }
    win->Unlock();
  }
  // One server serves all the cases, so this single check covers them: no event made a window post
  // anything.
  EXPECT_TRUE(server.Posts().empty());
}

TEST(ChanWinEvents, EventsWithoutTheirFieldsChangeNothing) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = LobbyWithMembers(server);
  // The arguments after the type are sender, target and text, and null leaves that field out: the
  // JOIN and PART have no sender, the NICK has no new nick.
  BMessage events[] = {
      Event(QV_JOIN, nullptr, "#lobby", nullptr), Event(QV_PART, nullptr, "#lobby", nullptr),
      Event(QV_QUIT, nullptr, nullptr, "bye"),    Event(QV_NICK, "bob", nullptr, nullptr),
      Event(QV_KICK, "ann", "#lobby", nullptr),   Event(QV_TOPIC, nullptr, "#lobby", "t"),
      Event(QV_RPL_TOPIC, "srv", "me", nullptr),  Event(QV_RPL_NAMREPLY, "srv", "me", ""),
      Event(QV_RPL_NAMREPLY, "srv", "me", nullptr), BMessage(QeRC),
  };
  win->Lock();
  // All go to the same window. As none may change anything, one look at text, rows and title
  // afterwards is enough.
  for (BMessage& e : events) win->AddLine_Message(&e);
  EXPECT_EQ(win->TextView()->TextLength(), 0);
  EXPECT_EQ(RowsOf(win.get()), kStart);
  EXPECT_STREQ(win->Title(), "#lobby - <no topic>");
  win->Unlock();
}

TEST(ChanWinMembers, SequencesKeepTheListSorted) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = LobbyWithMembers(server);
  EXPECT_EQ(RowsOf(win.get()), kStart);
  Feed(win.get(), {":srv 353 me = #lobby :@ann +bob carl", ":srv 366 me #lobby :End"});
  // A names reply that repeats the listed members adds no second rows.
  EXPECT_EQ(RowsOf(win.get()), kStart);

  Feed(win.get(), {":Dave JOIN :#lobby"});
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "bob", "carl", "Dave"}));
  Feed(win.get(), {":dave JOIN :#lobby"});  // the same member again: still one row
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "bob", "carl", "Dave"}));
  Feed(win.get(), {":bob NICK :zed"});
  // zed keeps bob's voice and so stays above carl and Dave, though by name alone he would come
  // last.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "zed", "carl", "Dave"}));
  Feed(win.get(), {":ann KICK #lobby carl :bye"});
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "zed", "Dave"}));
  // Names mixed with JOINs list each member once.
  Feed(win.get(), {":srv 353 me = #lobby :@DAVE zed new", ":new JOIN :#lobby", ":srv 366 me #lobby :End"});
  // The reply also sets ranks. Dave becomes an op and moves up beside ann, keeping his spelling
  // despite DAVE in the reply; zed comes without a plus, loses his voice and sorts after new.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "Dave", "new", "zed"}));
  Feed(win.get(), {":DAVE PART #lobby"});
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "new", "zed"}));
  win->Lock();
  EXPECT_FALSE(win->FindNick("dave"));
  win->Unlock();
  Feed(win.get(), {":new NICK :ZED"});  // onto a nick that is listed
  // Two members became one nick, so one row is left, still spelt zed and not ZED.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "zed"}));
  Feed(win.get(), {":ann QUIT :bye"});
  EXPECT_EQ(RowsOf(win.get()), (Rows{"zed"}));
  win->Lock();
  EXPECT_FALSE(win->FindNick("new"));
  // Removing a nick that is not listed reports false and leaves the list alone.
  EXPECT_FALSE(win->RemoveNick("ann"));
  win->Unlock();
  Feed(win.get(), {":zed NICK :Zed"});
  // A change of case alone must not be taken for a clash with a listed nick: the row stays and
  // takes the new spelling.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"Zed"}));
}

TEST(ChanWinMembers, NamesAcrossRepliesAreMerged) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  Feed(win.get(), {":srv 353 me = #lobby :eve carl  ann ", ":srv 353 me = #lobby :dan Bob ann",
                   ":srv 366 me #lobby :End"});
  // The doubled and trailing spaces give no empty rows, ann is listed once though both replies
  // name her, and Bob sorts between ann and carl because case is ignored.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "Bob", "carl", "dan", "eve"}));
  // Later replies, as after /names, add only who is missing.
  Feed(win.get(), {":srv 353 me = #lobby :ANN bob fay", ":srv 366 me #lobby :End"});
  // ANN and bob match rows that exist, which keep the spelling they had; fay is the one row added.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "Bob", "carl", "dan", "eve", "fay"}));
}

TEST(ChanWinMembers, EveryAnnouncedPrefixIsDroppedAndRanksOrderTheList) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  Announce(win.get(), kFivePrefixes);
  Feed(win.get(), {":srv 353 me = #lobby :plain ~own &adm @op %half +voice @+multi @ ~ +%zz",
                   ":srv 366 me #lobby :End"});
  // Highest symbol first, then by name. multi has both @ and + and ranks as an op, before op by
  // name; zz has + and % and counts as %, whichever comes first. A lone @ or ~ has no nick behind
  // it and gives no row.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"own", "adm", "multi", "op", "half", "zz", "voice", "plain"}));
  // Without the prefix in the row, later events find the member.
  Feed(win.get(), {":half PART #lobby", ":own QUIT :x", ":adm NICK :admin", ":op KICK #lobby voice :x"});
  // Eight rows less half, own and voice leave five, and admin keeps the rank adm had. A symbol
  // left in a stored nick would have made each of these events miss its member.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"admin", "multi", "op", "zz", "plain"}));
  // Before a 005 only the classic two are ranks.
  WindowPtr<Qelvo_ChanWin> classic = Lobby(server);
  Feed(classic.get(), {":srv 353 me = #lobby :%half @+op", ":srv 366 me #lobby :End"});
  // Until it is announced, % is an ordinary character of the nick, so %half is a member without
  // rank and sorts below op.
  EXPECT_EQ(RowsOf(classic.get()), (Rows{"op", "%half"}));
}

// The row draws the highest symbol before the nick; MODE changes of prefix
// modes move the member, other modes' parameters are passed over.
TEST(ChanWinMembers, ModeChangesMoveMembersByRank) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  // The comma-separated groups say which modes take a parameter. The window needs that to pair a
  // prefix mode with the right nick when other modes stand in the same line.
  Announce(win.get(), std::string(kFivePrefixes) + " CHANMODES=beI,k,l,imnpst");
  Feed(win.get(), {":srv 353 me = #lobby :@ann +bob carl dave", ":srv 366 me #lobby :End"});
  // Uses RowText, so the symbol that is drawn is compared too; RowsOf would hide a wrong rank that
  // left the order unchanged.
  auto shown = [&] {
    Rows rows;
    win->Lock();
    for (int32 i = 0; i < win->MemberList()->CountItems(); ++i) rows.push_back(win->MemberList()->RowText(i));
    win->Unlock();
    return rows;
  };
  EXPECT_EQ(shown(), (Rows{"@ann", "+bob", "carl", "dave"}));
  struct Step {
    const char* line;
    Rows rows;
  };
  // Steps build on one another. In +kbv-l the k takes key, b takes the mask and v takes dave,
  // while -l takes nothing. When bob gains h he keeps his voice underneath, so -h later brings
  // back his plus. A +o for an unlisted nick, or with no nick at all, changes nothing.
  const Step steps[] = {
      {":ann MODE #lobby +o carl", {"@ann", "@carl", "+bob", "dave"}},
      // k and b take parameters, l only when set, n none.
      {":ann MODE #lobby +kbv-l key *!*@x dave", {"@ann", "@carl", "+bob", "+dave"}},
      {":ann MODE #lobby +lnh 10 bob", {"@ann", "@carl", "%bob", "+dave"}},
      {":ann MODE #lobby -o+q ann :ann", {"~ann", "@carl", "%bob", "+dave"}},
      {":ann MODE #lobby -h bob", {"~ann", "@carl", "+bob", "+dave"}},
      {":ann MODE #lobby -vv bob DAVE", {"~ann", "@carl", "bob", "dave"}},
      {":ann MODE #lobby +o nobody", {"~ann", "@carl", "bob", "dave"}},
      {":ann MODE #lobby +o", {"~ann", "@carl", "bob", "dave"}},
      // A nick change keeps every rank.
      {":carl NICK :Aaron", {"~ann", "@Aaron", "bob", "dave"}},
      {":ann MODE #lobby -o Aaron", {"~ann", "Aaron", "bob", "dave"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    Feed(win.get(), {step.line});
    EXPECT_EQ(shown(), step.rows);
  }
  // Names again (after /names) bring the ranks as they are now.
  Feed(win.get(), {":srv 353 me = #lobby :ann @+bob", ":srv 366 me #lobby :End"});
  // The reply replaces the ranks of those it names: ann comes without a symbol and loses her ~,
  // bob gains @. Aaron and dave are not in it and stay listed.
  EXPECT_EQ(shown(), (Rows{"@bob", "Aaron", "ann", "dave"}));
}

TEST(ChanWinMembers, NamesWithoutTheColon) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  Feed(win.get(), {":srv 353 me = #lobby @ann", ":srv 353 me #lobby bob", ":srv 353 me = #lobby",
                   ":srv 353 me = #lobby :", ":srv 366 me #lobby :End"});
  // A single name may come without the colon, and the channel type before the channel may be
  // absent too. A reply with no names, or with an empty list, adds nothing.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "bob"}));
}

TEST(ChanWinMembers, NamesBurstIsComplete) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  // A burst not yet ended: the names are known, and any other event first
  // puts them in the list.
  Feed(win.get(), {":srv 353 me = #lobby :carl ann bob"});
  win->Lock();
  // No 366 has come, yet the nick is found, and in another case: the lookup covers names still
  // being collected.
  EXPECT_TRUE(win->FindNick("ANN"));
  win->Unlock();
  Feed(win.get(), {":bob PART #lobby"});
  // Had the PART been handled before the waiting names were listed, bob would have been put back
  // in the list afterwards.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "carl"}));
}

TEST(ChanWinMembers, LongNickIsCutAndStillFound) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  std::string nick(600, 'q');
  std::string names = ":srv 353 me = #lobby :" + nick + " ann";
  Feed(win.get(), {names.c_str(), ":srv 366 me #lobby :End"});
  Rows rows = RowsOf(win.get());
  ASSERT_EQ(rows.size(), 2u);
  // One less than QV_NICK_BYTES characters of the 600 are kept.
  EXPECT_EQ(rows[1], std::string(QV_NICK_BYTES - 1, 'q'));
  Feed(win.get(), {names.c_str(), ":srv 366 me #lobby :End"});
  // The second reply carries the full 600 characters again. It has to be cut before it is
  // compared, or it would look like a new member.
  EXPECT_EQ(RowsOf(win.get()).size(), 2u);
  std::string part = ":" + nick + " PART #lobby";
  Feed(win.get(), {part.c_str()});
  // The PART names the uncut nick and still finds the shortened row.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann"}));
}

TEST(ChanWinMembers, RowsDrawTheirNick) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = LobbyWithMembers(server);
  win->Lock();
  // Row 1 is bob, who has voice: the symbol belongs to the text that is drawn, not to his nick.
  EXPECT_STREQ(win->MemberList()->RowText(1), "+bob");
  win->Unlock();
}

// What a row shows: its text, whether it is dimmed, its tooltip.
struct RowLook {
  std::string text;
  bool dimmed;
  std::string tip;
  // Lets EXPECT_EQ compare whole vectors of rows, field by field.
  bool operator==(const RowLook&) const = default;
};

// GoogleTest finds this by its name and argument type, so it has to stay in RowLook's namespace; a
// failure then prints the three fields instead of raw bytes.
void PrintTo(const RowLook& r, std::ostream* os) {
  *os << "{\"" << r.text << "\", " << (r.dimmed ? "dimmed" : "plain") << ", \"" << r.tip << "\"}";
}

std::vector<RowLook> Looks(Qelvo_ChanWin* win) {
  std::vector<RowLook> out;
  win->Lock();
  BListView* list = win->MemberList();
  for (int32 i = 0; i < list->CountItems(); ++i) {
    rgb_color c = list->RowColor(i);
    // Plain rows are drawn in black, so any colour part other than 0 counts as dimmed. Alpha is
    // not looked at.
    out.push_back({list->RowText(i), c.red != 0 || c.green != 0 || c.blue != 0, list->RowToolTip(i)});
  }
  win->Unlock();
  return out;
}

// userhost-in-names, extended-join, account-notify, the account tag,
// away-notify, chghost and setname: what the member list shows of each.
TEST(ChanWinMembers, WhatIsKnownOfMembersShowsInTheirRows) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  Announce(win.get(), kFivePrefixes);
  // Each name comes with its user and host, which must end up in the tooltip and not in the nick.
  // ann has @ and +, of which the row draws the higher.
  Feed(win.get(), {":srv 353 me = #lobby :@+ann!a@a.example bob!~b@10.0.0.1", ":srv 366 me #lobby :End"});
  struct Step {
    const char* line;
    std::vector<RowLook> rows;
    bool shows;  // a line in the text
    const char* account = nullptr;  // the account tag, as the reader hands it on
  };
  // State builds up from step to step, and each step lists every row, so a change to the wrong
  // member shows as well. Tooltip parts that are unknown are left out; the others keep their
  // order: account at the top, then user and host, real name, and the away text last. An AWAY
  // without a host leaves the known host in place.
  const Step steps[] = {
      {":srv 366 me #lobby :again",
       {{"@ann", false, "a@a.example"}, {"bob", false, "~b@10.0.0.1"}}, true},
      // extended-join: account and real name; "*" is no account.
      {":carl!c@c.example JOIN #lobby carl_acct :Carl Example",
       {{"@ann", false, "a@a.example"}, {"bob", false, "~b@10.0.0.1"},
        {"carl", false, "Account: carl_acct\nc@c.example\nReal name: Carl Example"}}, true},
      {":dan!d@h JOIN #lobby * :Dan",
       {{"@ann", false, "a@a.example"}, {"bob", false, "~b@10.0.0.1"},
        {"carl", false, "Account: carl_acct\nc@c.example\nReal name: Carl Example"},
        {"dan", false, "d@h\nReal name: Dan"}}, true},
      // away-notify: dimmed, silent; back again.
      {":bob!~b@10.0.0.1 AWAY :gone fishing",
       {{"@ann", false, "a@a.example"}, {"bob", true, "~b@10.0.0.1\nAway: gone fishing"},
        {"carl", false, "Account: carl_acct\nc@c.example\nReal name: Carl Example"},
        {"dan", false, "d@h\nReal name: Dan"}}, false},
      {":ANN AWAY later",
       {{"@ann", true, "a@a.example\nAway: later"}, {"bob", true, "~b@10.0.0.1\nAway: gone fishing"},
        {"carl", false, "Account: carl_acct\nc@c.example\nReal name: Carl Example"},
        {"dan", false, "d@h\nReal name: Dan"}}, false},
      {":bob!~b@10.0.0.1 AWAY",
       {{"@ann", true, "a@a.example\nAway: later"}, {"bob", false, "~b@10.0.0.1"},
        {"carl", false, "Account: carl_acct\nc@c.example\nReal name: Carl Example"},
        {"dan", false, "d@h\nReal name: Dan"}}, false},
      // account-notify, then logged out; an account tag on a message.
      {":dan!d@h ACCOUNT dan_acct",
       {{"@ann", true, "a@a.example\nAway: later"}, {"bob", false, "~b@10.0.0.1"},
        {"carl", false, "Account: carl_acct\nc@c.example\nReal name: Carl Example"},
        {"dan", false, "Account: dan_acct\nd@h\nReal name: Dan"}}, false},
      {":carl!c@c.example ACCOUNT *",
       {{"@ann", true, "a@a.example\nAway: later"}, {"bob", false, "~b@10.0.0.1"},
        {"carl", false, "c@c.example\nReal name: Carl Example"},
        {"dan", false, "Account: dan_acct\nd@h\nReal name: Dan"}}, false},
      {"@account=bobby :bob!~b@10.0.0.1 PRIVMSG #lobby :hi",
       {{"@ann", true, "a@a.example\nAway: later"}, {"bob", false, "Account: bobby\n~b@10.0.0.1"},
        {"carl", false, "c@c.example\nReal name: Carl Example"},
        {"dan", false, "Account: dan_acct\nd@h\nReal name: Dan"}}, true, "bobby"},
      // chghost and setname change the member in place; the nick keeps it all.
      {":bob!~b@10.0.0.1 CHGHOST bobuser new.host",
       {{"@ann", true, "a@a.example\nAway: later"}, {"bob", false, "Account: bobby\nbobuser@new.host"},
        {"carl", false, "c@c.example\nReal name: Carl Example"},
        {"dan", false, "Account: dan_acct\nd@h\nReal name: Dan"}}, true},
      {":ann!a@a.example SETNAME :Ann \x02" "Bold\x02 Example",
       {{"@ann", true, "a@a.example\nReal name: Ann Bold Example\nAway: later"},
        {"bob", false, "Account: bobby\nbobuser@new.host"},
        {"carl", false, "c@c.example\nReal name: Carl Example"},
        {"dan", false, "Account: dan_acct\nd@h\nReal name: Dan"}}, true},
      {":ann!a@a.example NICK :Anna",
       {{"@Anna", true, "a@a.example\nReal name: Ann Bold Example\nAway: later"},
        {"bob", false, "Account: bobby\nbobuser@new.host"},
        {"carl", false, "c@c.example\nReal name: Carl Example"},
        {"dan", false, "Account: dan_acct\nd@h\nReal name: Dan"}}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    win->Lock();
    // The length of the text before and after tells whether a line was added. Away and account
    // changes must alter the rows without adding one.
    const int32 before = win->TextView()->TextLength();
    win->Unlock();
    // As the reader hands it over: wire codes become markup first.
    char utf8[QELVO_READ_TEXT_SIZE], markup[QELVO_READ_TEXT_SIZE];
    // A copy, because the conversion is handed a writable pointer and step.line points to a
    // literal.
    std::string wire = step.line;
    MarkupFromWireLine(wire.data(), static_cast<int32>(wire.size()), B_UTF8_CONVERSION, utf8, markup);
    BMessage event = ParseServerLine(markup);
    // The account reaches the window as a field of the event. Here it is bobby on bob's message,
    // after which his tooltip begins with that account.
    if (step.account) event.AddString(QELVO_ACCOUNT, step.account);
    win->Lock();
    win->AddLine_Message(&event);
    const int32 after = win->TextView()->TextLength();
    win->Unlock();
    // The SETNAME step has bold codes around a word, and the tooltip must show the name without
    // them.
    EXPECT_EQ(Looks(win.get()), step.rows);
    EXPECT_EQ(after != before, step.shows);
  }
}

// A 005 after the members are listed: ranks go by their mode letters, and
// names compare as the new case mapping says.
TEST(ChanWinMembers, NewFeaturesRemapRanksAndFolding) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  Feed(win.get(), {":srv 353 me = #lobby :@ann +[bob] carl", ":srv 366 me #lobby :End"});
  win->Lock();
  // Under rfc1459 the braces are the lower case of the square brackets, so this is the nick listed
  // as [bob].
  EXPECT_TRUE(win->FindNick("{BOB}"));  // rfc1459 until told otherwise
  win->Unlock();
  Announce(win.get(), "PREFIX=(qaohv)~&@%+ CASEMAPPING=ascii");
  // Members listed under the two default ranks keep theirs when five are announced: ann is still
  // an op, [bob] still has voice.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"ann", "[bob]", "carl"}));
  Feed(win.get(), {":ann MODE #lobby +q carl", ":ann MODE #lobby -o ann"});
  win->Lock();
  // With ascii just the letters fold, so braces and brackets now make different nicks, while BOB
  // still matches bob.
  EXPECT_FALSE(win->FindNick("{bob}"));
  EXPECT_TRUE(win->FindNick("[BOB]"));
  EXPECT_STREQ(win->MemberList()->RowText(0), "~carl");
  EXPECT_STREQ(win->MemberList()->RowText(1), "+[bob]");
  EXPECT_STREQ(win->MemberList()->RowText(2), "ann");
  win->Unlock();
  // The same nick under rfc1459 is one member; under ascii two.
  Feed(win.get(), {":{bob} JOIN #lobby"});
  // {bob} is now a member of his own. He has no rank, so he comes after the voiced [bob], and
  // after ann because a brace sorts behind the letters.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"carl", "[bob]", "ann", "{bob}"}));
  Announce(win.get(), "PREFIX=(qaohv)~&@%+ CASEMAPPING=rfc1459");
  // Back under rfc1459 the two nicks are the same again and their rows must merge. The one left is
  // spelt [bob] and keeps its place above ann.
  EXPECT_EQ(RowsOf(win.get()), (Rows{"carl", "[bob]", "ann"}));
  Feed(win.get(), {":{BOB} PART #lobby"});
  EXPECT_EQ(RowsOf(win.get()), (Rows{"carl", "ann"}));
}

TEST(ChanWinLayout, ViewsAsBuilt) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = Lobby(server);
  win->Lock();
  EXPECT_STREQ(win->Title(), "#lobby - <no topic>");
  float minW, maxW, minH, maxH;
  win->GetSizeLimits(&minW, &maxW, &minH, &maxH);
  // Smallest and largest width, then height. The resize further down goes to exactly the smallest
  // size, 400 by 200.
  EXPECT_EQ(minW, 400);
  EXPECT_EQ(maxW, 6000);
  EXPECT_EQ(minH, 200);
  EXPECT_EQ(maxH, 6000);
  auto* list = dynamic_cast<BListView*>(win->FindView("CHANWIN:USERS"));
  auto* column = dynamic_cast<BScrollView*>(win->FindView("CHANWIN:USRLST"));
  // Stops the test here if either view was not found, since the lines below read through both
  // pointers.
  ASSERT_TRUE(list && column);
  EXPECT_EQ(list, win->MemberList());
  EXPECT_EQ(column->Target(), list);
  EXPECT_EQ(list->ListType(), B_SINGLE_SELECTION_LIST);
  EXPECT_EQ(list->InvocationCommand(), QeLi);
  EXPECT_EQ(list->ViewColor(), (rgb_color{255, 204, 204, 255}));
  EXPECT_EQ(column->ViewColor(), (rgb_color{0, 0, 0, 255}));
  // 500 x 350: a 110-pixel column on the right, the input line across.
  EXPECT_EQ(column->Frame().left, 390);
  EXPECT_EQ(column->Frame().top, 0);
  EXPECT_EQ(win->InputLine()->Frame(), BRect(0, 330, 500, 350));
  // The text ends 15 short of the column, 390 - 15 = 375, and its bottom is the top of the input
  // line, 350 - 20 = 330.
  EXPECT_EQ(win->TextView()->TextRect(), BRect(2, 2, 375, 330));

  BMessage resized(B_WINDOW_RESIZED);
  resized.AddInt32("width", 400);
  resized.AddInt32("height", 200);
  // Dispatched by hand, as this window runs no loop. The views follow the size given in the
  // message: 400 - 110 = 290 for the column, 290 - 15 = 275 for the text and 200 - 20 = 180 for
  // the input line.
  win->DispatchMessage(&resized, win.get());
  EXPECT_EQ(column->Frame().left, 290);
  EXPECT_EQ(win->InputLine()->Frame(), BRect(0, 180, 400, 200));
  EXPECT_EQ(win->TextView()->TextRect(), BRect(2, 2, 275, 180));
  win->Unlock();
}

// Typed lines in a running channel window.
struct TypedCase {
  const char* typed;
  const char* shown;  // last line, or null
  const char* sent;   // line sent, or null
};

// A space after the nick matters: with it /kick sends an empty reason, without it none at all.
// Typed percent codes become style escapes in the line handed to the server, /j puts the missing #
// in front, and /topic alone is answered in the window with nothing sent.
const TypedCase kChannelTyped[] = {
    {"/kick bob too loud", nullptr, "KICK #lobby bob :too loud"},
    {"/kick bob", nullptr, "KICK #lobby bob"},
    {"/KICK bob ", nullptr, "KICK #lobby bob :"},
    {"/kick", "\x06" "BKick who?\x06N \x06Iusage: /kick <nick", nullptr},
    {"/invite bob later", nullptr, "INVITE bob #lobby"},
    {"/invite", "\x06" "BInvite who?\x06N \x06Iusage: /invite <nick", nullptr},
    {"/op bob", nullptr, "MODE #lobby +o bob"},
    {"/op", "\x06" "BOp who?\x06N \x06Iusage: /op <nick", nullptr},
    {"/deop bob", nullptr, "MODE #lobby -o bob"},
    {"/DeOp", "\x06" "BDeOp who?\x06N \x06Iusage: /deop <nick", nullptr},
    {"/topic Only %Bbold%N here", nullptr, "TOPIC #lobby :Only \x06" "Bbold\x06N here"},
    {"/topic", "No topic is set", nullptr},
    {"hello", "\x06" "CF1>self<\thello", "PRIVMSG #lobby :hello"},
    {"/mode +m", nullptr, "MODE #lobby +m"},
    {"/whois bob", nullptr, "WHOIS bob"},
    {"/j other", nullptr, "JOIN #other"},
    {"/bogus x", "\x06" "BUnknown command (/bogus)", nullptr},
    {"/", "\x06" "BUnknown command (/)", nullptr},
};

class ChanWinRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The case that types hello needs this: its line in the window is an echo that comes back by
    // way of the server.
    server_.looper->answerEchoes = true;
    win_ = new Qelvo_ChanWin(kChannelFrame, "#lobby", server_.looper, nullptr);
    win_->Show();
  }
  // The window is held by a plain pointer because it deletes itself when it quits. A test that has
  // closed it sets win_ to null so that it is not ended twice.
  void TearDown() override {
    if (win_) EndWindow(win_);
  }
  void Post(BMessage message) {
    win_->PostMessage(&message);
    // Three waits, one for each leg: the window handles the message and posts to the server, the
    // server handles that and may answer, and the window handles the answer. Without the last one,
    // an echo might not be shown yet.
    ASSERT_TRUE(Barrier(win_));
    ASSERT_TRUE(Barrier(server_.looper));
    ASSERT_TRUE(Barrier(win_));
  }
  ShownLine LastLine() {
    // The window runs on its own thread, so its text may be read only under the lock.
    win_->Lock();
    ShownLine line = LastShownLine(win_->TextView());
    win_->Unlock();
    return line;
  }

  RunningStandIn server_;
  Qelvo_ChanWin* win_ = nullptr;
};

TEST_F(ChanWinRunning, EachChannelCommand) {
  for (const TypedCase& c : kChannelTyped) {
    SCOPED_TRACE(std::string("typed <") + c.typed + ">");
    win_->Lock();
    // One window serves all the cases, so a new mark is needed before each; if it is still the
    // last line, the command showed nothing.
    win_->AddLine("mark");
    win_->Unlock();
    Post(TypedLine(win_->InputLine(), c.typed));
    EXPECT_EQ(LastLine(), c.shown ? c.shown : "mark");
    // Read before TakePosts empties the queue, which it must do so that the next case does not see
    // these lines again.
    std::vector<std::string> sent = server_.SentLines();
    server_.TakePosts();
    if (c.sent)
      EXPECT_EQ(sent, std::vector<std::string>{c.sent});
    else
      EXPECT_TRUE(sent.empty());
  }
}

TEST_F(ChanWinRunning, EventsArriveAsMessages) {
  // Unlike Feed, this sends the events through the window's queue and thread; rows and text must
  // come out the same.
  Post(FromServer(":srv 353 me = #lobby :@ann +bob carl"));
  Post(FromServer(":srv 366 me #lobby :End"));
  Post(FromServer(":bob NICK zed"));
  win_->Lock();
  EXPECT_EQ(RowsOf(win_), (Rows{"ann", "zed", "carl"}));
  EXPECT_EQ(LastShownLine(win_->TextView()), "\x06" "BNICK <bob> -> <zed>");
  win_->Unlock();
}

BMessage DoubleClick(BListView* list, int32 index) {
  BMessage click(B_LIST_INVOKED);
  click.AddInt32("view", list->ViewId());
  // The click names its row by item id, not by index. Reading the id touches the list, so the
  // caller must hold the window's lock.
  click.AddInt32("item", static_cast<int32>(list->ItemAt(index)->ItemId()));
  return click;
}

TEST_F(ChanWinRunning, DoubleClickAsksForAQuery) {
  Post(FromServer(":srv 353 me = #lobby :@ann +bob carl"));
  Post(FromServer(":srv 366 me #lobby :End"));
  win_->Lock();
  BMessage click = DoubleClick(win_->MemberList(), 2);
  win_->Unlock();
  Post(click);
  // The window does not remember having asked: a second double click on row 2, carl, posts a
  // second request.
  Post(click);
  std::vector<Posted> posts = server_.TakePosts();
  ASSERT_EQ(posts.size(), 2u);
  for (const Posted& p : posts) {
    EXPECT_EQ(p.what, QeNW);
    EXPECT_EQ(p.nick, "carl");
  }
  // Without a selection nothing is asked.
  win_->Lock();
  win_->MemberList()->DeselectAll();
  win_->Unlock();
  // This is the list's own invocation command, posted directly, because a double click would name
  // a row.
  Post(BMessage(QeLi));
  EXPECT_TRUE(server_.Posts().empty());
}

TEST_F(ChanWinRunning, ClosingLeavesTheChannelOnce) {
  Post(FromServer(":srv 353 me = #lobby :@ann +bob carl"));
  Post(FromServer(":srv 366 me #lobby :End"));
  // Kept just to compare with the pointer in the last post; nothing may be read through it once
  // the window is gone.
  QvRoutedWindow* routed = win_;
  // Unregistered, it quits on the first request and deletes itself: the
  // second reaches it only by messenger, and may find it gone.
  BMessenger closeBox(win_);
  win_ = nullptr;  // it ends on its own thread
  ASSERT_EQ(closeBox.SendMessage(B_QUIT_REQUESTED), B_OK);
  const status_t second = closeBox.SendMessage(B_QUIT_REQUESTED);
  EXPECT_TRUE(second == B_OK || second == B_BAD_PORT_ID) << second;
  // Gone: everything it posted is queued to the server.
  ASSERT_TRUE(WaitUntilGone(closeBox));
  std::vector<Posted> posts = server_.Posts();
  // Two quit requests, but one PART and one notice. The PART comes first, and the notice that
  // follows carries the window's address.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].what, QeSM);
  EXPECT_EQ(posts[0].raw, "PART #lobby");
  EXPECT_EQ(posts[1].what, QeRW);
  EXPECT_EQ(posts[1].window, routed);
}

TEST(ChanWinClose, RowsAreDeletedAndTheFlagSilencesIt) {
  RunningStandIn server;
  auto* win = new Qelvo_ChanWin(kChannelFrame, "#lobby", server.looper, nullptr);
  // The last reply has no 366 after it, so dan is still waiting to be listed when the window
  // closes.
  Feed(win, {":srv 353 me = #lobby :@ann +bob carl", ":srv 366 me #lobby :End", ":srv 353 me = #lobby :dan"});
  win->Lock();
  EXPECT_TRUE(win->QuitRequested());
  EXPECT_EQ(win->MemberList()->CountItems(), 0);
  // The names still being collected have to go as well, not just the rows.
  EXPECT_FALSE(win->FindNick("dan"));
  // Quit is called with the lock held and deletes the window, so there is no Unlock after it and
  // no WindowPtr owns it.
  win->Quit();
  std::vector<Posted> posts = server.TakePosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].raw, "PART #lobby");
  EXPECT_EQ(posts[1].what, QeRW);

  // Closed by the router: no PART, no notice, and the rows go with the window.
  win = new Qelvo_ChanWin(kChannelFrame, "#lobby", server.looper, nullptr);
  Feed(win, {":srv 353 me = #lobby :@ann +bob carl", ":srv 366 me #lobby :End"});
  // Once closing is claimed, QuitRequested says no and posts nothing; whoever made the claim ends
  // the window with Quit.
  EXPECT_TRUE(win->ClaimClosing());
  win->Lock();
  EXPECT_FALSE(win->QuitRequested());
  win->Quit();
  EXPECT_TRUE(server.Posts().empty());
}

// Each line's sender, as the line shows it, in its nick's colour: the same
// for every case of the nick, the user's own in their colour, none for the
// server's lines; on a mention line too, over its background.
TEST(ChanWinNickColours, TheSenderAsShownInItsColour) {
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win = LobbyWithMembers(server);
  // Gives the opening mark that NickMarked puts before a coloured nick, with {} closing it. Taking
  // the index from NickColourIndex keeps the cases free of fixed colour numbers.
  auto colour = [](const char* nick) {
    return "{" + std::to_string(NickColourIndex(nick, CaseMapping::kRfc1459)) + "}";
  };
  const std::string own = "{" + std::to_string(kOwnNickColour) + "}";
  BMessage words(QeMW);
  // Tells the window the user's nick. The JOIN by ANN has no own flag and must be recognised by
  // this nick, whatever its case, and a message that says ann becomes a mention.
  words.AddString(QELVO_OWNNICK, "Ann");
  BMessage ownEcho = FromServer(":ann!a@h PRIVMSG #lobby :hi bob");
  ownEcho.AddBool(QELVO_OWN, true);
  // An action of our own shows the nick ann, where the echo of a message shows self; both take the
  // own colour.
  BMessage ownAction = Event(QV_ACTION, "ann", "#lobby", "waves");
  ownAction.AddBool(QELVO_OWN, true);
  struct Case {
    const char* name;
    BMessage event;
    std::string shown;
    bool mention = false;
  } cases[] = {
      {"a message", FromServer(":bob!b@h PRIVMSG #lobby :hi carl"), "<" + colour("bob") + "bob{}>\thi carl"},
      {"another case", FromServer(":BoB!b@h PRIVMSG #lobby :hi bob"), "<" + colour("bob") + "BoB{}>\thi bob"},
      {"an action", Event(QV_ACTION, "carl", "#lobby", "waves at carl"),
       "* <" + colour("carl") + "carl{}>\twaves at carl"},
      {"a join", FromServer(":dave!d@h JOIN :#lobby"), "JOIN <" + colour("dave") + "dave{}>"},
      {"a nick change: the old nick", FromServer(":dave NICK david"), "NICK <" + colour("dave") + "dave{}> -> <david>"},
      {"a kick: who kicked", FromServer(":carl!c@h KICK #lobby david :bye"),
       "<" + colour("carl") + "carl{}> kicked <david>, reason: bye"},
      {"a notice", FromServer(":bob!b@h NOTICE #lobby :psst"), "NOTICE from <" + colour("bob") + "bob{}>: psst"},
      {"our echo", ownEcho, ">" + own + "self{}<\thi bob"},
      {"our action", ownAction, "* <" + own + "ann{}>\twaves"},
      {"our join, by our nick", FromServer(":ANN!a@h JOIN #lobby"), "JOIN <" + own + "ANN{}>"},
      {"a numeric", FromServer(":srv 332 me #lobby :bob rules"), "Topic: bob rules"},
      {"the server's notice", FromServer(":irc.example.net NOTICE #lobby :bob"),
       "NOTICE from <irc.example.net>: bob"},
      {"a mention", FromServer(":carl!c@h PRIVMSG #lobby :ann: carl here"),
       "<" + colour("carl") + "carl{}>\tann: carl here", true},
  };
  win->Lock();
  win->MessageReceived(&words);
  // The order matters: dave joins, becomes david and is then kicked under that name. Nicks inside
  // a message, such as the carl in bob's text, must stay uncoloured.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    win->MessageReceived(&c.event);
    EXPECT_EQ(NickMarked(win->TextView()), c.shown);
    if (c.mention) {
      const int32 end = win->TextView()->TextLength();
      // The extra 1 is the newline after the line: 21 characters for carl's mention put start 22
      // before the end. Adding 1 to start then steps over the opening bracket onto the nick.
      const int32 start = end - static_cast<int32>(LastShownLine(win->TextView()).text.size()) - 1;
      const text_run nick = win->TextView()->StyleAt(start + 1);
      EXPECT_EQ(nick.nick, NickColourIndex("carl", CaseMapping::kRfc1459));
      // The nick's colour is laid over the mention's look, so background and bold must both
      // survive it.
      EXPECT_TRUE(nick.painted && nick.background == QELVO_MENTION_COLOR && nick.font.IsBold());
    }
  }
  // A typed line's echo, as the server window answers it.
  BMessage echo(QeEC);
  echo.AddString(QELVO_MSG, (ColorCode('1') + ">self<\tthanks self").c_str());
  // Names the part of the line to colour. The same word at the end of the text stays plain.
  echo.AddString(QELVO_ECHO_NICK, "self");
  win->MessageReceived(&echo);
  EXPECT_EQ(NickMarked(win->TextView()), ">" + own + "self{}<\tthanks self");
  BMessage note(QeEC);
  // Sent without an echo nick, so bob gets no colour although the line starts with his name.
  note.AddString(QELVO_MSG, "bob: 1 line was not sent");
  win->MessageReceived(&note);
  EXPECT_EQ(NickMarked(win->TextView()), "bob: 1 line was not sent");
  win->Unlock();
}

}  // namespace
