#include "ui/Qelvo_MsgWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "ui/LineDecor.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

const BRect kQueryFrame(50, 50, 400, 300);

// One event for a window whose target is "bob", with the single line it must add.
struct EventCase {
  const char* name;
  BMessage event;
  const char* shown;  // markup appended, or null for nothing
};

// The literals are split after \x06 where the next letter is a hex digit, because a hex escape
// takes in as many digits as follow: "\x06B" in one piece would be the single byte 0x6B, the
// letter k. "\x06N" needs no split, since N is not a hex digit.
std::vector<EventCase> QueryEvents() {
  std::vector<EventCase> c;
  c.push_back({"privmsg", FromServer(":bob!b@h PRIVMSG me :hi there"), "<bob>\thi there"});
  c.push_back({"notice", FromServer(":bob!b@h NOTICE me :psst"), "\x06" "BNOTICE from <bob>:\x06N psst"});
  c.push_back({"part", FromServer(":bob PART #lobby :bye"), "\x06" "CF4\x06" "B<bob> PART #lobby (bye)"});
  // Without a reason the parentheses go too, so no empty "()" is left behind.
  c.push_back({"part without a reason", FromServer(":bob PART #lobby"), "\x06" "CF4\x06" "B<bob> PART #lobby"});
  // A channel sent as trailing text gives the same line as one sent as a plain parameter.
  c.push_back({"part channel as text", FromServer(":bob PART :#lobby"), "\x06" "CF4\x06" "B<bob> PART #lobby"});
  // The sender is matched to the target without regard to case, yet drawn as the server spelled
  // it: "Bob" against the target "bob".
  c.push_back({"quit ignores case", FromServer(":Bob QUIT :gone home"), "\x06" "b\x06" "CFCQUIT <Bob> gone home"});
  // The space that parts nick and text stays when there is no text.
  c.push_back({"quit without text", FromServer(":bob QUIT"), "\x06" "b\x06" "CFCQUIT <bob> "});
  c.push_back({"quit one word", FromServer(":bob QUIT gone"), "\x06" "b\x06" "CFCQUIT <bob> gone"});
  // Quits and nick changes concern this window when they come from its target. Ann's are ignored,
  // though her kick further down is drawn.
  c.push_back({"quit of another nick", FromServer(":ann QUIT :gone"), nullptr});
  c.push_back({"nick of another nick", FromServer(":ann NICK :anna"), nullptr});
  c.push_back({"mode", FromServer(":bob MODE bob :+i"), "\x06" "b\x06" "CF9<bob> sets mode +i"});
  c.push_back({"ctcp", FromServer(":bob PRIVMSG me :\x01PING 42\x01"), "\x06" "b\x06" "CFBCTCP from <bob> :\x01PING 42\x01"});
  // The \x01 at the end of the text passes through to the drawn line, and \x06N then returns to
  // the plain style.
  c.push_back({"action", Event(QV_ACTION, "bob", "me", "waves\x01"), "\x06" "CF1* <bob>\twaves\x01\x06N"});
  c.push_back({"join", FromServer(":bob JOIN :#lobby"), "<bob> #lobby"});
  c.push_back({"join channel as receiver", FromServer(":bob JOIN #lobby"), "<bob> #lobby"});
  c.push_back({"kick", FromServer(":ann KICK #lobby bob :flood"), "<ann> bob :flood"});
  c.push_back({"topic", FromServer(":bob TOPIC #lobby :new topic"), "<bob> new topic"});
  c.push_back({"332", FromServer(":srv 332 me #lobby :Welcome"), "<srv> Topic of #lobby: Welcome"});
  c.push_back({"353", FromServer(":srv 353 me = #lobby :@ann bob"), "<srv> Names #lobby: @ann bob"});
  c.push_back({"366", FromServer(":srv 366 me #lobby :End of /NAMES list."), "<srv> End of /NAMES list: #lobby"});
  c.push_back({"away reply", FromServer(":srv 301 me ann :gone fishing"), "<srv> ann is away: gone fishing"});
  // A 401 about a nick gets the wording "No such nick" in place of the server's "No such
  // nick/channel"; the 473 about a channel keeps the server's text and puts the channel after it.
  c.push_back({"error naming a nick", FromServer(":srv 401 me ann :No such nick/channel"), "<srv> No such nick: ann"});
  c.push_back({"error naming a channel", FromServer(":srv 473 me #club :Cannot join channel (+i)"),
               "<srv> Cannot join channel (+i): #club"});
  c.push_back({"other numeric", FromServer(":srv 001 me :Welcome to IRC"), "<srv> Welcome to IRC"});
  // Type numbers beyond either end of the known range fall back to the plain "<sender> text" form
  // instead of being dropped.
  c.push_back({"larger type", Event(99, "bob", nullptr, "odd"), "<bob> odd"});
  c.push_back({"negative type", Event(-3, "bob", nullptr, "odd"), "<bob> odd"});
  // From here to "no fields", something the line is built from is lacking (sender, text or
  // channel), and the event adds nothing, not even a partial line.
  c.push_back({"ping has no sender", FromServer("PING :srv"), nullptr});
  c.push_back({"privmsg without text", Event(QV_PRIVMSG, "bob", "me", nullptr), nullptr});
  c.push_back({"notice without sender", FromServer("NOTICE AUTH :*** Looking up"), nullptr});
  c.push_back({"part without channel", Event(QV_PART, "bob", nullptr, nullptr), nullptr});
  c.push_back({"mode without text", Event(QV_MODE, "bob", "bob", nullptr), nullptr});
  c.push_back({"no fields", BMessage(QeRC), nullptr});
  BMessage wrongType(QeRC);
  // The type is stored as a string, so a look-up for a number does not find it. The event still
  // has a sender and a text and is drawn in the fallback form, with a space after the nick where a
  // PRIVMSG has a tab.
  wrongType.AddString(QELVO_TYPE, "0");
  wrongType.AddString(QELVO_SENDER, "bob");
  wrongType.AddString(QELVO_MSG, "typed");
  c.push_back({"type of the wrong kind reads as other", wrongType, "<bob> typed"});
  return c;
}

TEST(MsgWinEvents, EachTypeShowsItsLine) {
  RunningStandIn server;
  for (EventCase& c : QueryEvents()) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps the effects of one event out of the next.
    WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
    win->Lock();
    // A known line comes first, so that an ignored event can be told from one that drew an empty
    // line.
    win->AddLine("before");
    win->AddLine_Message(&c.event);
    if (c.shown) {
      EXPECT_EQ(LastShownLine(win->TextView()), std::string(c.shown));
      EXPECT_EQ(win->TextView()->Text(), "before\n" + PlainText(c.shown) + "\n");
    } else {
      EXPECT_EQ(LastShownLine(win->TextView()), "before");
      EXPECT_STREQ(win->TextView()->Text(), "before\n");
    }
    EXPECT_STREQ(win->GetTarget(), "bob");
    win->Unlock();
  }
  // Receiving is silent: even the CTCP PING in the table makes the window post no reply.
  EXPECT_TRUE(server.Posts().empty());
}

// The new nick may arrive as trailing text or as a plain parameter. Either way target and title
// must change together, and the line drawn still names the old nick as the one who changed.
TEST(MsgWinEvents, NickRenamesTheQueryWindow) {
  for (const char* line : {":bob!b@h NICK :bobby", ":bob!b@h NICK bobby"}) {
    SCOPED_TRACE(line);
    RunningStandIn server;
    WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
    win->Lock();
    BMessage nick = FromServer(line);
    win->AddLine_Message(&nick);
    EXPECT_EQ(LastShownLine(win->TextView()), "\x06" "b\x06" "CF5<bob> changes nick to <bobby>");
    EXPECT_STREQ(win->GetTarget(), "bobby");
    EXPECT_STREQ(win->Title(), "bobby");
    EXPECT_TRUE(win->TargetEquals("BOBBY"));
    EXPECT_FALSE(win->TargetEquals("bob"));

    // The old nick is no longer this window's.
    int32 length = win->TextView()->TextLength();
    // The same event again now comes from a stranger: the target is "bobby", the sender "bob", so
    // nothing is added.
    win->AddLine_Message(&nick);
    EXPECT_EQ(win->TextView()->TextLength(), length);
    win->Unlock();
  }
}

TEST(MsgWinEvents, LongNickIsCutToTheTarget) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  // 126 ASCII bytes and a two-byte character across the 127-byte limit.
  std::string nick = std::string(126, 'n') + "\xC3\xA9" + std::string(100, 'x');
  BMessage event = Event(QV_NICK, "bob", nullptr, nick.c_str());
  win->Lock();
  win->AddLine_Message(&event);
  // The two-byte character would end at byte 128, one past the limit, so it is left out whole and
  // 126 bytes remain.
  EXPECT_EQ(std::string(win->GetTarget()), std::string(126, 'n'));
  // The title is made from the cut name, not the full nick, so the two cannot differ.
  EXPECT_STREQ(win->Title(), win->GetTarget());
  EXPECT_TRUE(win->TargetEquals(std::string(126, 'N').c_str()));
  win->Unlock();
}

// An empty nick would leave the window with a target that nobody can have, so the event neither
// renames nor draws.
TEST(MsgWinEvents, EmptyNewNickKeepsTheTarget) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  BMessage event = FromServer(":bob NICK :");
  win->Lock();
  win->AddLine_Message(&event);
  EXPECT_STREQ(win->GetTarget(), "bob");
  EXPECT_EQ(win->TextView()->TextLength(), 0);
  win->Unlock();
}

TEST(MsgWinEvents, OverlongLineIsCutInsideTheBuffer) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  win->Lock();
  std::string ascii(4000, 'a');
  BMessage event = Event(QV_PRIVMSG, "bob", "me", ascii.c_str());
  win->AddLine_Message(&event);
  std::string shown = LastShownLine(win->TextView()).text;  // no style codes in it
  // "<bob>" and the tab take 6 bytes, so the 4000 letters overflow the line; the result fills the
  // buffer but for its last byte.
  EXPECT_EQ(shown.size(), QELVO_LINE_BYTES - 1);
  EXPECT_EQ(shown.substr(0, 8), "<bob>\taa");

  // Three-byte characters: the cut falls before a whole character.
  std::string wide;
  for (int i = 0; i < 1500; ++i) wide += "\xE2\x82\xAC";
  event = Event(QV_NOTICE, "bob", "me", wide.c_str());
  win->AddLine_Message(&event);
  shown = LastShownLine(win->TextView()).text;
  // The cut is of the markup: its two style codes are not shown.
  const size_t codes = BoldCode().size() + PlainCode().size();
  EXPECT_LE(shown.size() + codes, QELVO_LINE_BYTES - 1);
  // Moving the cut back to the start of a three-byte character gives up at most two bytes, which
  // this lower bound allows for.
  EXPECT_GE(shown.size() + codes, QELVO_LINE_BYTES - 4);
  EXPECT_TRUE(IsWholeUtf8(shown));
  win->Unlock();
}

// Text from the network may hold style codes that are unknown or broken off. They must be skipped
// without reading past the end of the text, and the line must still be finished.
TEST(MsgWinEvents, MarkupWithUnknownEscapesIsShownSafely) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  win->Lock();
  // The first text has two unknown codes inside it; several others stop partway through a code,
  // after the escape byte, after "C" or after "CF".
  const char* texts[] = {"\x06Zx\x06" "CQyz", "ends in an escape\x06", "\x06" "C", "\x06" "CF", "\x06" "CA1",
                         "\x06\x06\x06"};
  for (const char* text : texts) {
    BMessage event = Event(QV_PRIVMSG, "bob", "me", text);
    win->AddLine_Message(&event);
  }
  // Six texts give six lines, so a broken code at the end of one did not take its newline with it.
  EXPECT_EQ(win->TextView()->CountLines(), 6);
  // In the first text \x06Z is dropped and "x" shown; then \x06CQy is dropped as one colour code
  // of four bytes and "z" shown, which leaves "xz".
  EXPECT_EQ(std::string(win->TextView()->Text()).substr(0, 9), "<bob>\txz\n");
  win->Unlock();
}

TEST(MsgWinAddLine, AppendsTextWithRunsAndScrolls) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  win->Lock();
  win->AddLine("\x06" "BNickname:\x06N\tann");
  win->AddLine("\x06" "b\x06" "CF2JOIN <bob>");
  BTextView* text = win->TextView();
  EXPECT_STREQ(text->Text(), "Nickname:\tann\nJOIN <bob>\n");
  EXPECT_TRUE(text->StyleAt(0).font.IsBold());
  // Offset 10 is the "a" of "ann": nine bytes of "Nickname:" and the tab come before it, and \x06N
  // has ended the bold by then.
  EXPECT_FALSE(text->StyleAt(10).font.IsBold());
  // The first line is 14 bytes with its newline, so offset 14 is the "J" of "JOIN". The codes
  // before it are not counted, since offsets are into the shown text.
  text_run join = text->StyleAt(14);
  EXPECT_TRUE(join.font.IsBold());
  EXPECT_EQ(join.color, preset_colors[2]);
  EXPECT_EQ(join.font.Size(), 11.0f);
  EXPECT_TRUE(text->IsScrolledToEnd());
  win->Unlock();
}

TEST(MsgWinLayout, ViewsAsBuiltAndAfterResize) {
  RunningStandIn server;
  // The frame is 600 wide and 400 high (640 - 40 and 480 - 80); the view frames below follow from
  // these two numbers.
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(BRect(40, 80, 640, 480), "bob", server.looper, nullptr));
  win->Lock();
  EXPECT_STREQ(win->Title(), "bob");
  EXPECT_EQ(win->Type(), B_TITLED_WINDOW);
  float minW, maxW, minH, maxH;
  win->GetSizeLimits(&minW, &maxW, &minH, &maxH);
  EXPECT_EQ(minW, 300);
  EXPECT_EQ(maxW, 34000);
  EXPECT_EQ(minH, 200);
  EXPECT_EQ(maxH, 34000);

  // The views are looked up by name, so these strings must match exactly the names the window
  // gives them.
  auto* text = dynamic_cast<BTextView*>(win->FindView("MSGWIN:TEXT"));
  auto* input = dynamic_cast<BTextControl*>(win->FindView("MSGWIN:EDIT"));
  auto* scroll = dynamic_cast<BScrollView*>(win->FindView("TextSroll"));
  // The checks that follow use the three pointers, so the test must stop here if one is null.
  ASSERT_TRUE(text && input && scroll);
  EXPECT_EQ(scroll->Target(), text);
  EXPECT_TRUE(scroll->HasVerticalScrollBar());
  EXPECT_FALSE(scroll->HasHorizontalScrollBar());
  EXPECT_EQ(scroll->Border(), B_FANCY_BORDER);
  EXPECT_EQ(text->TabWidth(), 90);
  EXPECT_FALSE(text->IsEditable());
  EXPECT_TRUE(text->IsStylable());
  EXPECT_EQ(text->ViewColor(), (rgb_color{240, 240, 240, 0}));
  EXPECT_STREQ(input->Label(), "command");
  EXPECT_EQ(input->Divider(), 60);
  EXPECT_EQ(input->ViewColor(), (rgb_color{240, 200, 220, 0}));
  EXPECT_EQ(input->Command(), QELVO_INPUT_INVOKED);
  EXPECT_TRUE(input->IsFocus());
  // The input line is a strip 20 high along the bottom edge, from 380 to 400.
  EXPECT_EQ(input->Frame(), BRect(0, 380, 600, 400));
  // The text wraps 15 short of the window's width, 600 - 15 = 585, and its rectangle ends where
  // the input line starts.
  EXPECT_EQ(text->TextRect(), BRect(2, 2, 585, 380));

  // The user resizes to the smallest size.
  BMessage resized(B_WINDOW_RESIZED);
  resized.AddInt32("width", 300);
  resized.AddInt32("height", 200);
  // The window is not running here, so the resize message is handed to it directly; the layout has
  // to follow from that message alone.
  win->DispatchMessage(&resized, win.get());
  EXPECT_EQ(input->Frame(), BRect(0, 180, 300, 200));
  EXPECT_EQ(input->Frame().Height(), 20);
  // The same margins at the new size: 300 - 15 = 285 across and 200 - 20 = 180 down.
  EXPECT_EQ(text->TextRect(), BRect(2, 2, 285, 180));
  win->Unlock();
}

// Typed lines, through the input line of a running query window.
struct TypedCase {
  const char* typed;
  const char* shown;  // markup shown, or null
  const char* sent;   // line sent, or null
};

// Leading spaces are dropped and trailing ones kept, and command words ignore case. A channel
// without a prefix gets '#', while '&' and '#' are left as they are. After the nick in /msg one
// space is the separator and the rest is text: "/msg ann  two" sends " two", "/msg ann " sends an
// empty text and "/msg ann" sends nothing. /mode applies to the window's target. A command that
// lacks its argument does nothing, while an unknown one is named in the window and not sent.
const TypedCase kTyped[] = {
    {"   hello", "\x06" "CF1>self<\thello", "PRIVMSG bob :hello"},
    {"hello  there ", "\x06" "CF1>self<\thello  there ", "PRIVMSG bob :hello  there "},
    {"/JOIN lobby", nullptr, "JOIN #lobby"},
    {"/j &local", nullptr, "JOIN &local"},
    {"/join #x", nullptr, "JOIN #x"},
    {"/join", nullptr, nullptr},
    {"/join    ", nullptr, nullptr},
    {"/version ann", nullptr, "PRIVMSG ann :\x01VERSION\x01"},
    {"/version", nullptr, nullptr},
    {"/mode +i", nullptr, "MODE bob +i"},
    {"/mode", nullptr, nullptr},
    {"/WhoIs ann", nullptr, "WHOIS ann"},
    {"  /whois   ann  ", nullptr, "WHOIS ann  "},
    {"/whois", nullptr, nullptr},
    {"/msg ann hi there", ">self< to <ann> :hi there", "PRIVMSG ann :hi there"},
    {"/msg ann  two", ">self< to <ann> : two", "PRIVMSG ann : two"},
    {"/msg ann ", ">self< to <ann> :", "PRIVMSG ann :"},
    {"/msg ann", nullptr, nullptr},
    {"/msg", nullptr, nullptr},
    {"/quit", nullptr, "QUIT :Qelvo"},
    {"/QUIT bye now", nullptr, "QUIT :bye now"},
    {"/", "\x06" "BUnknown command (/)", nullptr},
    {"/ hello", "\x06" "BUnknown command (/)", nullptr},
    {"/foo bar", "\x06" "BUnknown command (/foo)", nullptr},
    {"/%", "\x06" "BUnknown command (/%)", nullptr},
    {"", nullptr, nullptr},
    {"     ", nullptr, nullptr},
    {"100%", "\x06" "CF1>self<\t100%", "PRIVMSG bob :100%"},
    // A '%' before anything but a markup letter is text; "%%" is one '%'.
    {"I am 100% sure, a%20b", "\x06" "CF1>self<\tI am 100% sure, a%20b", "PRIVMSG bob :I am 100% sure, a%20b"},
    {"50%% off", "\x06" "CF1>self<\t50\x06% off", "PRIVMSG bob :50\x06% off"},
    {"%Bbold%N plain", "\x06" "CF1>self<\t\x06" "Bbold\x06N plain", "PRIVMSG bob :\x06" "Bbold\x06N plain"},
    {"%", "\x06" "CF1>self<\t%", "PRIVMSG bob :%"},
};

// Runs the window on its own thread with a server that answers echoes, so a typed line travels the
// whole way: input line, post to the server, echo back, drawn line.
class MsgWinInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window is shown, so that no typed line can reach the server while it does not
    // yet answer.
    server_.looper->answerEchoes = true;
    win_ = new Qelvo_MsgWin(kQueryFrame, "bob", server_.looper, nullptr);
    input_ = win_->InputLine();
    win_->Show();
  }
  // EndWindow ends the running window, which takes its views with it; neither pointer may be used
  // afterwards.
  void TearDown() override { EndWindow(win_); }

  // Types a line and waits until the window has handled it and the echo
  // the stand-in answered.
  void Type(const std::string& text) {
    BMessage typed = TypedLine(input_, text);
    win_->PostMessage(&typed);
    // The order follows the message: the window handles the typed line and posts it, the server
    // handles the post and answers, and the window then handles the echo. With one barrier fewer,
    // a test could look before the echo is drawn.
    ASSERT_TRUE(Barrier(win_));
    ASSERT_TRUE(Barrier(server_.looper));
    ASSERT_TRUE(Barrier(win_));
  }
  // The window runs on another thread, so the text is read under its lock and handed out as a
  // copy.
  ShownLine LastLine() {
    win_->Lock();
    ShownLine line = LastShownLine(win_->TextView());
    win_->Unlock();
    return line;
  }

  RunningStandIn server_;
  Qelvo_MsgWin* win_ = nullptr;
  BTextControl* input_ = nullptr;
};

TEST_F(MsgWinInput, EachTypedLine) {
  for (const TypedCase& c : kTyped) {
    SCOPED_TRACE(std::string("typed <") + c.typed + ">");
    win_->Lock();
    // If "mark" is still the last line afterwards, the typed line drew nothing.
    win_->AddLine("mark");
    win_->Unlock();
    Type(c.typed);
    EXPECT_EQ(LastLine(), c.shown ? c.shown : "mark");
    // Taking the posts also empties the record, so the count of one below belongs to this round.
    std::vector<Posted> posts = server_.TakePosts();
    if (c.sent) {
      ASSERT_EQ(posts.size(), 1u);
      // Commands and plain talk leave the same way: a QeSM of type QV_OTHER with the finished
      // protocol line in its raw field.
      EXPECT_EQ(posts[0].what, QeSM);
      EXPECT_EQ(posts[0].type, QV_OTHER);
      EXPECT_EQ(posts[0].raw, c.sent);
    } else {
      EXPECT_TRUE(posts.empty());
    }
    win_->Lock();
    // The input line is emptied after a refused or unknown command too, not just after a line that
    // was sent.
    EXPECT_STREQ(input_->Text(), "");
    win_->Unlock();
  }
}

TEST_F(MsgWinInput, ClearEmptiesTheText) {
  for (const char* word : {"/clear", "/CLS"}) {
    win_->Lock();
    // One styled and one plain line, so that there are style runs to clear as well as text.
    win_->AddLine("\x06" "Bone");
    win_->AddLine("two");
    win_->Unlock();
    Type(word);
    win_->Lock();
    EXPECT_EQ(win_->TextView()->TextLength(), 0);
    // Runs that outlived their text would apply to offsets of whatever is added next.
    EXPECT_EQ(win_->TextView()->CountRuns(), 0);
    win_->Unlock();
  }
  EXPECT_TRUE(server_.Posts().empty());
}

TEST_F(MsgWinInput, LongTypedLinesAreCut) {
  // Lengths just under, at and well over 4096. They all exceed one protocol line, so the result
  // must be the same 1023 bytes.
  for (size_t length : {4094u, 4095u, 4096u, 10000u}) {
    SCOPED_TRACE(length);
    Type(std::string(length, 'a'));
    // The lines are read before TakePosts empties the record for the next length.
    std::vector<std::string> sent = server_.SentLines();
    server_.TakePosts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), QELVO_LINE_BYTES - 1);
    EXPECT_EQ(sent[0].substr(0, 14), "PRIVMSG bob :a");
    // The echo's markup is cut: its colour code is not shown.
    EXPECT_EQ(LastLine().text.size() + ColorCode('1').size(), QELVO_LINE_BYTES - 1);
  }
  // Two-byte characters up to and past the typed-line limit.
  std::string wide;
  while (wide.size() < 4200) wide += "\xC3\xA9";
  // "PRIVMSG anna :" is 14 bytes: the 1023-byte cut falls inside a character.
  Type("/msg anna " + wide);
  std::vector<std::string> sent = server_.SentLines();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(IsWholeUtf8(sent[0]));
  EXPECT_TRUE(IsWholeUtf8(LastLine().text));
  // After the 14 bytes, 504 whole characters of two bytes fit: 14 + 1008 = 1022, one byte short of
  // the cut.
  EXPECT_GE(sent[0].size(), QELVO_LINE_BYTES - 2);
}

TEST(MsgWinClose, PostsOneNoticeAndCloses) {
  RunningStandIn server;
  auto* win = new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr);
  win->Lock();
  EXPECT_TRUE(win->QuitRequested());
  // Asked a second time, the window agrees again but does not repeat its notice; the count of one
  // post below depends on that.
  EXPECT_TRUE(win->QuitRequested());
  EXPECT_TRUE(win->IsClosing());
  // The window was not shown, so nothing else will end it. Quit needs the lock taken above.
  win->Quit();
  std::vector<Posted> posts = server.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].what, QeRW);
  // The notice carries an untyped pointer that the receiver turns back into a QvRoutedWindow, so
  // the address must be that of this base class and not simply of the derived object.
  EXPECT_EQ(posts[0].window, static_cast<QvRoutedWindow*>(win));
}

TEST(MsgWinClose, ClosingFlagPostsNothing) {
  RunningStandIn server;
  auto* win = new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr);
  win->SetClosing(true);
  win->Lock();
  // The router closes it: the window leaves that to the router.
  EXPECT_FALSE(win->QuitRequested());
  win->Quit();
  EXPECT_TRUE(server.Posts().empty());
}

// Lines said by others that call the user are drawn as mentions; the
// user's own, events and other words are not.
TEST(MsgWinMentions, LinesCallingTheUserAreHighlighted) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  win->Lock();
  BMessage words(QeMW);
  // The user's nick and the highlight words come in separate fields, the words in one string. The
  // double space must not yield an empty word, which could match any line.
  words.AddString(QELVO_OWNNICK, "Ann");
  words.AddString(QELVO_MSG, "tea  qelvo");
  win->MessageReceived(&words);
  // It names the user and would count as a mention, but for the flag that marks it as the user's
  // own.
  BMessage own = FromServer(":ann!a@h PRIVMSG bob :ann here");
  own.AddBool(QELVO_OWN, true);
  // A null shown skips the check of the drawn text here; it does not mean that nothing is drawn.
  // In "styled" the code sits right against the word, so codes have to be skipped before words are
  // compared, or "BQelvo" would be sought. The last case has a highlight word as its sender, and
  // the sender is not searched.
  struct Case {
    const char* name;
    BMessage event;
    const char* shown;
    bool mention;
  } cases[] = {
      {"nick", FromServer(":bob!b@h PRIVMSG ann :hi ann, look"), "<bob>\thi ann, look", true},
      {"nick folded", FromServer(":bob!b@h PRIVMSG ann :ANN: ping"), "<bob>\tANN: ping", true},
      {"nick inside a word", FromServer(":bob!b@h PRIVMSG ann :annie and ann_"), "<bob>\tannie and ann_", false},
      {"a highlight word", FromServer(":bob!b@h PRIVMSG ann :tea?"), "<bob>\ttea?", true},
      {"styled", Event(QV_PRIVMSG, "bob", "ann", "\x06" "BQelvo\x06" "B rocks"), "<bob>\t\x06" "BQelvo\x06" "B rocks", true},
      {"action", Event(QV_ACTION, "bob", "ann", "pokes ann"), "\x06" "CF1* <bob>\tpokes ann\x06N", true},
      {"notice", FromServer(":bob!b@h NOTICE ann :ann!"), "\x06" "BNOTICE from <bob>:\x06N ann!", true},
      {"plain", FromServer(":bob!b@h PRIVMSG ann :hello there"), "<bob>\thello there", false},
      {"own", own, nullptr, false},
      {"a join", FromServer(":ann!a@h JOIN :#ann"), "<ann> #ann", false},
      {"the sender's nick only", FromServer(":tea!t@h PRIVMSG ann :hi"), "<tea>\thi", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win->LineIsMention(&c.event), c.mention);
    win->AddLine_Message(&c.event);
    const ShownLine shown = LastShownLine(win->TextView());
    // The last byte is the newline, so two back is the last visible character. "<bob>", tab,
    // "tea?" and newline make 11 bytes, and offset 9 is the "?".
    const text_run style = win->TextView()->StyleAt(win->TextView()->TextLength() - 2);
    EXPECT_EQ(style.painted, c.mention);
    // Background, colour and bold belong together: a mention has the three of them, and another
    // line must not have the full set.
    EXPECT_EQ(style.painted && style.background == QELVO_MENTION_COLOR && style.font.IsBold(), c.mention);
    if (c.shown) EXPECT_EQ(shown.shown, ShownMarkup(c.shown, c.mention).shown);
  }
  // No words: nothing is a mention.
  BMessage none(QeMW);
  // A message without fields replaces the earlier words instead of leaving them in force; "hi ann"
  // would have matched before it.
  win->MessageReceived(&none);
  BMessage hi = FromServer(":bob!b@h PRIVMSG ann :hi ann");
  EXPECT_FALSE(win->LineIsMention(&hi));
  win->Unlock();
}

}  // namespace

namespace {

// Builds the message the system sends when a window gains or loses the focus, so the tests need no
// real focus change.
BMessage Activated(bool active) {
  BMessage m(B_WINDOW_ACTIVATED);
  m.AddBool("active", active);
  return m;
}

// Groups the three values so that one comparison covers them and a failure shows them together.
struct Activity {
  int32 lines, mentions;
  activity_mark mark;
  bool operator==(const Activity& o) const { return lines == o.lines && mentions == o.mentions && mark == o.mark; }
};

// GoogleTest finds this through the namespace of Activity, so it has to stay in the same one;
// otherwise a failure prints raw bytes.
void PrintTo(const Activity& a, std::ostream* os) {
  *os << "{" << a.lines << " lines, " << a.mentions << " mentions, mark " << a.mark << "}";
}

Activity ActivityOf(Qelvo_MsgWin* win) {
  // Waits for messages posted earlier, or the counts could be read too soon. An ASSERT cannot be
  // used, since it returns no value and this function must.
  EXPECT_TRUE(Barrier(win));
  win->Lock();
  // Read under a single lock, so the three values belong to the same moment.
  Activity a{win->UnreadLines(), win->UnreadMentions(), win->ActivityMark()};
  win->Unlock();
  return a;
}

}  // namespace

// Lines that come while the user is elsewhere are counted and marked; looking
// at the window clears both; the title never shows them.
TEST(MsgWinActivity, CountedWhileInactiveClearedOnActivation) {
  RunningStandIn server;
  WindowPtr<Qelvo_MsgWin> win(new Qelvo_MsgWin(kQueryFrame, "bob", server.looper, nullptr));
  // Lines before it is shown are nobody's news.
  win->Lock();
  win->AddLine("before");
  win->Unlock();
  win->Show();
  EXPECT_EQ(ActivityOf(win.get()), (Activity{0, 0, B_NO_ACTIVITY}));

  for (const char* line : {":bob!b@h PRIVMSG me :one", ":bob!b@h PRIVMSG me :two", ":bob QUIT :gone"}) {
    BMessage event = FromServer(line);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  // The QUIT counts as a line like the two messages do, and none of them is a mention.
  EXPECT_EQ(ActivityOf(win.get()), (Activity{3, 0, B_NEW_ACTIVITY}));

  BMessage on = Activated(true);
  ASSERT_EQ(win->PostMessage(&on), B_OK);
  EXPECT_EQ(ActivityOf(win.get()), (Activity{0, 0, B_NO_ACTIVITY}));
  // Seen as it comes: nothing to count.
  BMessage seen = FromServer(":bob!b@h PRIVMSG me :three");
  ASSERT_EQ(win->PostMessage(&seen), B_OK);
  EXPECT_EQ(ActivityOf(win.get()), (Activity{0, 0, B_NO_ACTIVITY}));

  BMessage off = Activated(false);
  ASSERT_EQ(win->PostMessage(&off), B_OK);
  // The calls below bypass the message queue, so the window must have handled its deactivation
  // first; while still active it would count nothing.
  ASSERT_TRUE(Barrier(win.get()));
  win->Lock();
  // The noted mention and the plain line after it make two lines and one mention.
  win->NoteActivity(true);
  win->AddLine("plain after the mention");
  win->Unlock();
  // A mention marks the window apart until it is looked at, whatever follows.
  EXPECT_EQ(ActivityOf(win.get()), (Activity{2, 1, B_MENTION_ACTIVITY}));
  ASSERT_EQ(win->PostMessage(&on), B_OK);
  EXPECT_EQ(ActivityOf(win.get()), (Activity{0, 0, B_NO_ACTIVITY}));
  win->Lock();
  EXPECT_STREQ(win->Title(), "bob");
  win->Unlock();
}
