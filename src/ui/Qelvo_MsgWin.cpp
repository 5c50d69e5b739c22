/*
 * Runs a text window for one conversation: it turns server events into styled lines, and typed
 * input into requests to the server window. An event goes through MessageReceived and
 * AddLine_Message, which builds the line, to AddLine, which styles, inserts and logs it and marks
 * activity. Input goes from EditNotify through TypedLine to ProcessInput, which sends plain text
 * or has RunCommand look a command up. The members for stamp, time, nick and mention describe the
 * line being shown, so they are set just before AddLine and put back after it. Derived windows
 * hook in through the virtual methods and their own command table.
 */
#include "ui/Qelvo_MsgWin.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/ConversationLog.h"
#include "ui/ConvertToRuns.h"
#include "ui/LineDecor.h"
#include "core/EventNeeds.h"
#include "core/IrcMessage.h"
#include "core/Markup.h"
#include "core/Mentions.h"
#include "core/MessageTags.h"
#include "core/NickColours.h"
#include "core/NumericText.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "core/ServiceSecrets.h"
#include "platform/interface/BAlert.h"
#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/NickPalette.h"
#include "router/Qelvo_Handler.h"
#include "settings/Qelvo_Settings.h"

namespace {

// The text view's resizing word carries the draw flag too.
constexpr uint32 kFollowAndDraw = B_FOLLOW_ALL_SIDES | B_WILL_DRAW;

// Length of text[0 .. length-1] without a UTF-8 character cut off at its end.
size_t WholeCharacters(const char* text, size_t length) {
  // Looks back at most four bytes, the longest UTF-8 character, for the byte that starts the last
  // character. For "a" followed by a lone 0xC3 the lead byte needs 2 bytes but only 1 is there, so
  // the result is 1; with 0xA9 after it the length stays 3.
  for (size_t back = 1; back <= 4 && back <= length; ++back) {
    unsigned char c = static_cast<unsigned char>(text[length - back]);
    if ((c & 0x80) == 0) break;          // ASCII: nothing cut
    if ((c & 0xC0) == 0x80) continue;  // inside a character: look further back
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? length - back : length;
  }
  return length;
}

}  // namespace

// Formats into a buffer of fixed size, and the result is terminated whatever its length. A line
// that is too long is cut at a whole character, so a long message cannot leave half a UTF-8
// sequence at its end; a formatting error gives an empty line.
void Qelvo_MsgWin::FormatLine(char* out, size_t size, const char* format, ...) {
  if (!out || size == 0) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0) {
    // An empty line is what AddLine_Message takes as nothing to show.
    out[0] = '\0';
  } else if (static_cast<size_t>(n) >= size) {
    // vsnprintf has written size - 1 bytes and a terminator; the terminator moves back if those
    // bytes end inside a character.
    out[WholeCharacters(out, size - 1)] = '\0';
  }
}

Qelvo_MsgWin::Qelvo_MsgWin(BRect frame, const char* target, BLooper* server,
                           Qelvo_Settings* /*settings*/)
    : QvRoutedWindow(frame, SafeText(target).c_str(), B_TITLED_WINDOW, 0, B_CURRENT_WORKSPACE),
      target_{},
      textView_(nullptr),
      inputLine_(nullptr),
      scrollView_(nullptr),
      server_(server),
      lock_(create_sem(1, "QELVOMSGWIN:LOCK")),
      styled_(new StyledText),
      serverLink_(server) {
  SetClosing(false);
  StoreTarget(target);
  SetSizeLimits(300, 34000, 200, 34000);

  // The children are placed in the window's own coordinates, so the frame is moved to the origin
  // and only its size counts from here on.
  frame.OffsetTo(0, 0);
  float w = frame.Width();
  float h = frame.Height();

  BRect textFrame(0, 0, w - 15, h - 20);
  textView_ = new BTextView(textFrame, "MSGWIN:TEXT", textFrame, kFollowAndDraw, 0);
  inputLine_ = new BTextControl(BRect(0, 0, w, h), "MSGWIN:EDIT", "command", "",
                                new BMessage(QELVO_INPUT_INVOKED), kFollowAndDraw, B_NAVIGABLE);

  inputLine_->SetTabMessage(new BMessage(QELVO_INPUT_TAB));
  // Ctrl with a letter types the markup of a style; Ctrl+K the colour's
  // start, its digits typed after.
  for (auto [letter, markup] : {std::pair{'B', "%B"}, {'I', "%I"}, {'U', "%U"}, {'K', "%P"}, {'O', "%N"}})
    inputLine_->SetKeyText(letter, markup);
  inputLine_->SetAlignment(B_ALIGN_CENTER, B_ALIGN_LEFT);
  inputLine_->SetDivider(60);
  inputLine_->SetViewColor(240, 200, 220, 0);
  textView_->SetViewColor(QELVO_TEXT_VIEW_COLOR);
  textView_->SetTabWidth(90);
  textView_->MakeEditable(false);
  textView_->SetStylable(true);
  textView_->SetMaxLines(static_cast<int32>(QELVO_DEFAULT_SCROLLBACK));
  // The mode is read once at creation. A later change reaches an open window as kSetStamps, which
  // has TakeStampMode read it again.
  textView_->SetStampMode(StampModeNow());

  scrollView_ = new BScrollView("TextSroll", textView_, kFollowAndDraw, 0, false, true,
                                B_FANCY_BORDER);
  AddChild(scrollView_);
  AddChild(inputLine_);

  // Not through the virtual slot: a derived window lays itself out afterwards.
  Qelvo_MsgWin::FrameResized(w, h);
  inputLine_->MakeFocus(true);
}

Qelvo_MsgWin::~Qelvo_MsgWin() {
  delete_sem(lock_);
  delete styled_;
}

// Keeps the input line as a strip of 20 units along the bottom and gives the rest to the text. The
// text rectangle has to follow the view's size, or lines would go on wrapping at the old width.
void Qelvo_MsgWin::FrameResized(float width, float height) {
  BWindow::FrameResized(width, height);
  scrollView_->ResizeTo(width + 3, height - 18);
  inputLine_->MoveTo(0, height - 20);
  inputLine_->ResizeTo(width, 20);
  textView_->SetTextRect(BRect(2, 2, width - 15, height - 20));
}

void Qelvo_MsgWin::MessageReceived(BMessage* message) {
  switch (message->what) {
    case QELVO_INPUT_INVOKED:
      EditNotify();
      break;
    case QELVO_INPUT_TAB: {
      bool back = false;
      message->FindBool("back", &back);
      CompleteInput(back);
      break;
    }
    case QeRC: {
      // Holds the state for this event's lines while they are added, and puts the former state
      // back when the scope ends, also when AddLine_Message returns early.
      EventLines lines(this, message);
      AddLine_Message(message);
      break;
    }
    case QELVO_CLOSE_PARTED:
      // Noted before the quit request is queued, so the closing code that runs later can tell a
      // window whose channel was parted.
      parted_ = true;
      PostMessage(B_QUIT_REQUESTED);
      break;
    case QeEC: {
      const char* shown = nullptr;
      const char* own = nullptr;
      if (message->FindString(QELVO_MSG, &shown) != B_OK) break;
      // With an echo nick the line is the user's own and its nick gets the own colour; without one
      // it is shown as it came, such as a command's answer.
      if (message->FindString(QELVO_ECHO_NICK, &own) == B_OK)
        AddOwnLine(shown, own);
      else
        AddLine(shown);
      break;
    }
    case kSetStamps:
      TakeStampMode();
      break;
    case kSetScrollback: {
      int32 lines = 0;
      // Zero and negative counts are refused before the cast, as a negative number would turn into
      // a huge unsigned one.
      if (message->FindInt32(kScrollbackLines, &lines) == B_OK && lines > 0)
        SetScrollback(static_cast<uint32>(lines));
      break;
    }
    case QeFS: {
      const char* tokens = nullptr;
      if (message->FindString(QELVO_MSG, &tokens) != B_OK || !tokens) break;
      // The old set is kept for the comparison and for FeaturesChanged, so a derived window can
      // see what differs. The new set starts from defaults, which drops features the tokens no
      // longer name, and an equal set causes no further work.
      ServerFeatures before = features_;
      features_ = ServerFeatures();
      ApplyIsupportTokens(&features_, SplitTokens(tokens));
      if (!(features_ == before)) FeaturesChanged(before);
      break;
    }
    case QeMW: {
      const char* nick = nullptr;
      const char* words = nullptr;
      message->FindString(QELVO_OWNNICK, &nick);
      message->FindString(QELVO_MSG, &words);
      // A missing nick or word list counts as empty and so replaces the earlier one; with both
      // empty LineIsMention finds nothing.
      SetMentionWords(nick ? nick : "", words ? words : "");
      break;
    }
    // A click on a channel name: the server window shows or joins it.
    case B_TEXT_LINK_CLICKED: {
      const char* name = nullptr;
      if (message->FindString("text", &name) != B_OK || !name || !*name || !server_) break;
      BMessage show(QeOC);
      show.AddString(QELVO_MSG, name);
      // The cast matters: the pointer travels untyped, so sender and receiver have to agree on the
      // one type it is stored as and read back as. The other requests that carry QELVO_WINTARGET
      // as a pointer do the same.
      show.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
      PostToServer(&show);
      break;
    }
    // The answer to /lastlog: the lines that hold the text.
    case B_TEXT_FOUND: {
      const char* needle = nullptr;
      int32 more = 0;
      message->FindString("text", &needle);
      message->FindInt32("more", &more);
      std::vector<std::string> lines;
      const char* line = nullptr;
      // The lines are gathered first because the heading above them gives their number. With 20
      // lines sent and more at 5 it says 25 lines, and the last line then says "and 5 more".
      for (int32 i = 0; message->FindString("line", i, &line) == B_OK; ++i) lines.emplace_back(line);
      char shown[QELVO_LINE_BYTES];
      FormatLine(shown, sizeof shown, "%s",
                 (Bold("Lastlog:") + " " + std::to_string(lines.size() + more) + " lines with \"" +
                  SafeText(needle ? needle : "") + "\"")
                     .c_str());
      AddLine(shown);
      // Plain text as the view shows it: no style code in it.
      for (const std::string& l : lines) AddLine(("  " + l).c_str());
      if (more > 0) AddLine((SlantCode() + "and " + std::to_string(more) + " more").c_str());
      break;
    }
    default:
      BWindow::MessageReceived(message);
  }
}

// Saves the window's state by moving or copying it here, then sets it from the event. Since the
// destructor restores what was saved, one event handled inside another gets its own state and
// hands the outer one back.
Qelvo_MsgWin::EventLines::EventLines(Qelvo_MsgWin* window, const BMessage* event)
    : window_(window),
      stamp_(std::move(window->stamp_)),
      quiet_(window->quiet_),
      time_(window->lineTime_),
      nick_(std::move(window->lineNick_)),
      nickColour_(window->lineNickColour_) {
  bool past = false, quiet = false;
  int64 time = 0;
  event->FindBool(QELVO_QUIET, &quiet);
  window->quiet_ = quiet;
  window->stamp_.clear();
  // Zero stands for no known time, and it must be set for each event, or a line without a time
  // would carry that of the line before.
  window->lineTime_ = event->FindInt64(QELVO_TIME, &time) == B_OK ? time : 0;
  if (event->FindBool(QELVO_PAST, &past) == B_OK && past && time != 0) {
    // With the stamps' column, today's time shows there; another day's
    // date only in the text.
    const int64 now = StampNow();
    // A past line gets its stamp in the text only where the stamps' column cannot tell enough:
    // when stamps are off, or when the line is from another day. Otherwise the time passed to the
    // view is sufficient.
    if (StampModeNow() == StampMode::Off || !SameLocalDay(time, now)) window->stamp_ = PastStamp(time, now) + " ";
  }
  window->SetLineNick(event);
}

Qelvo_MsgWin::EventLines::~EventLines() {
  window_->stamp_ = std::move(stamp_);
  window_->quiet_ = quiet_;
  window_->lineTime_ = time_;
  window_->lineNick_ = std::move(nick_);
  window_->lineNickColour_ = nickColour_;
}

// The colour number chosen with the core's constants goes unchanged into the runs that the view
// draws, so both sides must count the nick colours alike.
static_assert(kNickColours == B_NICK_COLORS && kOwnNickColour == B_OWN_NICK_COLOR);

// Decides which nick in the coming line is coloured and how. It starts from no nick and colour 0,
// which AddLine takes as nothing to colour, so each early return leaves the line plain.
void Qelvo_MsgWin::SetLineNick(const BMessage* event) {
  lineNick_.clear();
  lineNickColour_ = 0;
  QvEventFields e(*event);
  if (event->what != QeRC || !e.sender || !*e.sender) return;
  switch (e.type) {
    case QV_PRIVMSG:
    case QV_NOTICE:
    case QV_ACTION:
    case QV_CTCP:
    case QV_JOIN:
    case QV_PART:
    case QV_QUIT:
    case QV_NICK:
    case QV_KICK:
    case QV_MODE:
    case QV_TOPIC:
    case QV_INVITE:
    case QV_CHGHOST:
    case QV_SETNAME:
      break;
    default:  // numerics and the like: no one's line
      return;
  }
  const std::string_view sender = e.sender;
  // A server's name has dots; only a nick is coloured.
  if (!std::all_of(sender.begin(), sender.end(), IsNickByte)) return;
  // QELVO_OWN on a KICK or an INVITE is about the user, not from them.
  const bool echoed = event->HasField(QELVO_OWN) && (e.type == QV_PRIVMSG || e.type == QV_NOTICE ||
                                                     e.type == QV_ACTION || e.type == QV_JOIN);
  // Own lines are known by the echo mark or by the sender matching our nick, folded as the server
  // folds nicks. Until the nick has been received mentionNick_ is empty, and the echo mark alone
  // decides.
  const bool own = echoed || (!mentionNick_.empty() && FoldEquals(features_.caseMapping, sender, mentionNick_));
  if (echoed && e.type == QV_NOTICE) return;  // it shows the receiver only
  // The name must be the one the line really shows, as ColourNick looks for it there: an echoed
  // PRIVMSG is shown from ">self<", while an echoed action or join shows the sender's nick.
  lineNick_ = echoed && e.type == QV_PRIVMSG ? "self" : sender;
  lineNickColour_ = own ? kOwnNickColour : NickColourIndex(sender, features_.caseMapping);
}

void Qelvo_MsgWin::SetScrollback(uint32 lines) {
  Lock();
  // The bound is applied while the number is still unsigned, so the cast to int32 gets a value no
  // greater than QELVO_SCROLLBACK_MAX.
  textView_->SetMaxLines(static_cast<int32>(std::min<uint32>(lines, QELVO_SCROLLBACK_MAX)));
  Unlock();
}

// The one way a line gets into the text view here. It holds the window lock throughout and takes
// the semaphore inside it for the shared styled_ buffer; keep that order, and release both on each
// path out. Null text and quiet events add nothing, neither to the view nor to the log.
void Qelvo_MsgWin::AddLine(const char* text) {
  if (!text) return;
  Lock();
  // Read under the lock: the event being shown sets them on this thread.
  if (quiet_) {
    Unlock();
    return;
  }
  // Declared outside the branch because text points into it until ConvertToRuns has read it.
  std::string stamped;
  if (!stamp_.empty()) {
    stamped = stamp_ + text;
    text = stamped.c_str();
  }
  acquire_sem(lock_);
  ConvertToRuns(text, styled_);
  DecorateLine(styled_, features_.chanTypes, mentionLine_);
  // The search for the nick starts after the stamp, so that text in the stamp cannot be taken for
  // the nick.
  if (lineNickColour_ != 0) ColourNick(styled_, static_cast<int32>(stamp_.size()), lineNick_, lineNickColour_);
  // Every line ends with a line feed; ConvertToRuns leaves room for it.
  styled_->text[styled_->length] = '\n';
  styled_->text[styled_->length + 1] = '\0';
  // The length passed is one more than the styled text's, which takes in the line feed. The log
  // and the notice below get the length without it.
  textView_->Insert(textView_->TextLength(), styled_->text, styled_->length + 1, &styled_->runs, lineTime_);
  LogShownLine(&logCursor_, IsServerWindow() ? kServerLogTarget : target_, styled_->text, styled_->length,
               lineTime_, features_.caseMapping);
  // The insert reaches the display by itself; nothing is drawn by hand.
  textView_->ScrollToSelection();
  // A desktop notice is for what the user cannot see happening: a mention or private message in a
  // window that is shown but not active.
  if ((mentionLine_ || privateLine_) && !IsActive() && !IsHidden()) NotifyLine(styled_->text, styled_->length);
  release_sem(lock_);
  // Called after the semaphore is released, as the counters need no styled_, but still under the
  // window lock.
  NoteActivity(mentionLine_, privateLine_);
  Unlock();
}

// Shows a line as the user's own by swapping in the nick and colour for a single AddLine. The lock
// is held from the swap to the restoring, so no other thread can add a line in between with the
// wrong nick; AddLine takes the same lock again, which relies on the window lock nesting.
void Qelvo_MsgWin::AddOwnLine(const char* text, const char* ownNick) {
  Lock();
  std::string nick = std::exchange(lineNick_, ownNick ? ownNick : "");
  const uint8 colour = std::exchange(lineNickColour_, kOwnNickColour);
  AddLine(text);
  lineNick_ = std::move(nick);
  lineNickColour_ = colour;
  Unlock();
}

namespace {
// Shared by all the windows, which run on threads of their own, hence atomic. Setting a mode here
// changes no open window by itself.
std::atomic<bool> g_desktopNotices{true};
std::atomic<StampMode> g_stampMode{StampMode::Minutes};
}  // namespace

void Qelvo_MsgWin::SetDesktopNotices(bool on) { g_desktopNotices.store(on); }
bool Qelvo_MsgWin::DesktopNotices() { return g_desktopNotices.load(); }

void Qelvo_MsgWin::SetStampModeNow(StampMode mode) { g_stampMode.store(mode); }
StampMode Qelvo_MsgWin::StampModeNow() { return g_stampMode.load(); }

void Qelvo_MsgWin::TakeStampMode() {
  Lock();
  textView_->SetStampMode(StampModeNow());
  Unlock();
}

void Qelvo_MsgWin::NotifyLine(const char* text, int32 length) {
  if (!DesktopNotices()) return;
  const bigtime_t now = system_time();
  // Limits how often this window raises a notice. The time is noted for a raised notice only, so a
  // steady stream of lines still gets one each time the gap has passed.
  if (now - lastNotice_ < kNoticeGap) return;
  lastNotice_ = now;
  // What the line shows, without its styles, on one line of its own, cut
  // between characters.
  constexpr size_t kMost = 300;
  std::string shown;
  for (int32 i = 0; i < length;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The first byte gives the character's length, so whole characters are copied. With 299 bytes
    // copied and a character of two next, the sum of 301 is over 300 and the copy stops at 299.
    int32 n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > length || shown.size() + static_cast<size_t>(n) > kMost) break;
    // Tab and line feed become a space to keep words apart; the other control characters are left
    // out.
    if (c == '\t' || c == '\n')
      shown += ' ';
    else if (c >= 0x20 && c != 0x7F)
      shown.append(text + i, static_cast<size_t>(n));
    i += n;
  }
  Notify(shown.c_str());
}

void Qelvo_MsgWin::NoteActivity(bool mention, bool privateMessage) {
  // A window not shown yet has nothing the user missed.
  if (IsActive() || IsHidden()) return;
  unreadLines_.fetch_add(1);
  if (mention) unreadMentions_.fetch_add(1);
  // The total of unread mentions sets the mark, not this line alone: an ordinary line after a
  // mention leaves the window marked as mentioned until it is activated.
  SetActivityMark(unreadMentions_.load() > 0 ? B_MENTION_ACTIVITY : B_NEW_ACTIVITY,
                  mention || privateMessage);
}

void Qelvo_MsgWin::WindowActivated(bool active) {
  QvRoutedWindow::WindowActivated(active);
  // Losing the focus changes nothing; the counts start from zero when the user comes to the
  // window, and grow again once it is inactive.
  if (!active) return;
  unreadLines_.store(0);
  unreadMentions_.store(0);
  SetActivityMark(B_NO_ACTIVITY);
}

// Builds one line of markup by the event's type and hands it to AddLine. A missing field breaks
// out of the switch with the line still empty, and an empty line is not shown, so incomplete
// events end without a trace in the window.
void Qelvo_MsgWin::AddLine_Message(BMessage* event) {
  if (!event) return;
  QvEventFields e(*event);
  const char* sender = e.sender;
  const char* text = e.msg;
  char line[QELVO_LINE_BYTES];
  line[0] = '\0';
  // A message to some ranks only ("@#chan") says so before its text.
  const char* ranks = nullptr;
  event->FindString(QELVO_STATUSMSG, &ranks);
  // Becomes "[@] " for a message sent to "@#chan", and stays empty for one sent to everybody.
  const std::string mark = ranks ? std::string("[") + ranks + "] " : "";

  switch (e.type) {
    // :nick!user@host PRIVMSG <target> :text
    case QV_PRIVMSG:
      if (!QvRequire(e, {{"sender", sender}, {"text", text}}, "message window: PRIVMSG")) break;
      if (event->HasField(QELVO_OWN)) {
        // The user's own, echoed by the server: as it shows when queued.
        const char* to = e.receiver ? e.receiver : "";
        // Only what is shown gets masked; a password typed to a services nick then appears neither
        // in the window nor in its log.
        const std::string shown = MaskServicesSecret(to, text);
        if (strcasecmp(to, target_) == 0)
          FormatLine(line, sizeof line, "%s", (ColorCode('1') + ">self<\t" + mark + shown).c_str());
        else
          FormatLine(line, sizeof line, ">self< to <%s> :%s%s", to, mark.c_str(), shown.c_str());
        break;
      }
      FormatLine(line, sizeof line, "<%s>\t%s%s", sender, mark.c_str(), text);
      break;
    // :nick!user@host NOTICE <target> :text
    case QV_NOTICE:
      if (!QvRequire(e, {{"sender", sender}, {"text", text}}, "message window: NOTICE")) break;
      if (event->HasField(QELVO_OWN)) {
        // The line is put together first and passed through "%s", so a percent sign in the message
        // or in a style code is not read as a format.
        FormatLine(line, sizeof line, "%s",
                   (BoldCode() + "NOTICE to <" + (e.receiver ? e.receiver : "") + ">:" + PlainCode() + " " +
                    MaskServicesSecret(e.receiver ? e.receiver : "", text))
                       .c_str());
        break;
      }
      FormatLine(
          line, sizeof line, "%s",
          (BoldCode() + "NOTICE from <" + sender + ">:" + PlainCode() + " " + mark + text).c_str());
      break;
    // :nick!user@host PART #chan :reason; ':bob PART :#lobby' carries the
    // channel as the text.
    case QV_PART: {
      // Without a receiver the text is the channel, and then it must not be shown as the reason as
      // well. ":bob PART #lobby :bye" gives the channel "#lobby" and the reason "bye".
      const char* channel = e.receiver ? e.receiver : text;
      if (!QvRequire(e, {{"sender", sender}, {"channel", channel}}, "message window: PART")) break;
      // The reason, when there is one, after the old line.
      const char* reason = e.receiver && text && *text ? text : nullptr;
      FormatLine(line, sizeof line, "%s",
                 (ColorCode('4') + BoldCode() + "<" + sender + "> PART " + channel +
                  (reason ? std::string(" (") + reason + ")" : ""))
                     .c_str());
      break;
    }
    // :nick!user@host QUIT :reason
    case QV_QUIT:
      if (!QvRequire(e, {{"sender", sender}}, "message window: QUIT")) break;
      // Shown when the one who quit is the window's target, as in a query with that nick. For
      // others the line stays empty.
      if (FoldEquals(features_.caseMapping, sender, target_)) {
        // ':bob QUIT bye' carries a one-word reason as the receiver.
        const char* reason = text ? text : e.receiver ? e.receiver : "";
        FormatLine(line, sizeof line, "%s",
                   (EventCode('C') + "QUIT <" + sender + "> " + reason).c_str());
      }
      break;
    // :nick!user@host NICK :newnick; ':bob NICK robert' carries the new nick
    // as the receiver.
    case QV_NICK: {
      const char* nick = text ? text : e.receiver;
      if (!QvRequire(e, {{"sender", sender}, {"new nick", nick}}, "message window: NICK")) break;
      // Keeps a query with its partner: the target is stored before the title is set from it, and
      // messages typed afterwards go to the new nick. An empty new nick is ignored, as it would
      // leave the window without a target.
      if (*nick && FoldEquals(features_.caseMapping, sender, target_)) {
        StoreTarget(nick);
        SetSafeTitle(target_);
        FormatLine(line, sizeof line, "%s",
                   (EventCode('5') + "<" + sender + "> changes nick to <" + nick + ">").c_str());
      }
      break;
    }
    // :nick!user@host MODE <#chan|nick> <modes> [arguments]
    case QV_MODE:
      if (!QvRequire(e, {{"sender", sender}, {"modes", text}}, "message window: MODE")) break;
      FormatLine(line, sizeof line, "%s",
                 (EventCode('9') + "<" + sender + "> sets mode " + text).c_str());
      break;
    // :nick!user@host PRIVMSG <target> :\x01REQUEST\x01
    case QV_CTCP:
      if (!QvRequire(e, {{"sender", sender}, {"request", text}}, "message window: CTCP")) break;
      FormatLine(line, sizeof line, "%s",
                 (EventCode('B') + "CTCP from <" + sender + "> :" + text).c_str());
      break;
    // :nick!user@host PRIVMSG <target> :\x01ACTION text\x01, passed on by the server window
    case QV_ACTION:
      if (!QvRequire(e, {{"sender", sender}, {"text", text}}, "message window: ACTION")) break;
      FormatLine(line, sizeof line, "%s",
                 (ColorCode('1') + "* <" + sender + ">\t" + mark + text + PlainCode()).c_str());
      break;
    // :nick!user@host JOIN :#chan; ':bob JOIN #lobby' carries the channel as
    // the receiver.
    case QV_JOIN:
      // Both forms of JOIN end up with the channel in text before the check, so only a JOIN with
      // neither field is refused.
      if (!text) text = e.receiver;
      if (!QvRequire(e, {{"sender", sender}, {"channel", text}}, "message window: JOIN")) break;
      FormatLine(line, sizeof line, "<%s> %s", sender, text);
      break;
    // :nick!user@host AWAY [:reason], :nick!user@host ACCOUNT name: the
    // member list shows them.
    case QV_AWAY:
    case QV_ACCOUNT:
      break;
    // :nick!user@host CHGHOST newuser newhost
    case QV_CHGHOST:
      if (!QvRequire(e, {{"sender", sender}, {"user", e.receiver}, {"host", text}}, "message window: CHGHOST"))
        break;
      FormatLine(line, sizeof line, "%s",
                 (ColorCode('E') + "<" + sender + "> changed host to " + e.receiver + "@" + text).c_str());
      break;
    // :nick!user@host SETNAME :new real name
    case QV_SETNAME:
      if (!QvRequire(e, {{"sender", sender}, {"name", text}}, "message window: SETNAME")) break;
      FormatLine(line, sizeof line, "%s",
                 (ColorCode('E') + "<" + sender + "> changed real name to: " + text).c_str());
      break;
    // :inviter INVITE target #chan, to us or (invite-notify) to another
    case QV_INVITE: {
      if (!QvRequire(e, {{"sender", sender}, {"target", e.receiver}, {"channel", text}}, "message window: INVITE"))
        break;
      // The channel is one word; what follows it is not the channel.
      const std::string channel(text, strcspn(text, " "));
      if (event->HasField(QELVO_OWN))
        FormatLine(line, sizeof line, "%s",
                   (EventCode('3') + "<" + sender + "> invites you to " + channel + PlainCode() +
                    "; type /join " + channel)
                       .c_str());
      else
        FormatLine(line, sizeof line, "%s",
                   (EventCode('3') + "<" + sender + "> invited <" + e.receiver + "> to " + channel).c_str());
      break;
    }
    // A summary the router made: of a netsplit or netjoin.
    case QV_BATCH:
      if (text) FormatLine(line, sizeof line, "%s", text);
      break;
    // FAIL <command> <code> [context...] :description, and WARN, NOTE
    case QV_FAIL:
    case QV_WARN:
    case QV_NOTE: {
      const std::optional<IrcMessage> parsed = e.raw ? ParseIrcMessage(e.raw) : std::nullopt;
      // A command and a code are needed at least. A shorter or unreadable reply is shown raw, so
      // the server's complaint is not lost.
      if (!parsed || parsed->params.size() < 2) {
        if (e.raw) FormatLine(line, sizeof line, "%s", e.raw);
        break;
      }
      std::string label = e.type == QV_FAIL ? "FAIL" : e.type == QV_WARN ? "WARN" : "NOTE";
      // "FAIL JOIN SOME_CODE #chan :Not now" shows as "FAIL JOIN: Not now". A "*" in place of the
      // command means that none applies, and the label is then the bare word.
      if (parsed->params[0] != "*") label += " " + parsed->params[0];
      FormatLine(line, sizeof line, "%s", (Bold(label + ":") + " " + parsed->params.back()).c_str());
      break;
    }
    // :server 001 me :Welcome ..., and every other kind: :prefix COMMAND <receiver> text
    default: {
      if (!QvRequire(e, {{"sender", sender}, {"text", text}}, "message window: other")) break;
      // A numeric reply reads as text, without its raw parameters.
      const std::optional<IrcMessage> parsed = e.raw ? ParseIrcMessage(e.raw) : std::nullopt;
      // An empty result means there is no readable form, and the event's own text is shown
      // instead.
      const std::string readable = parsed ? NumericText(*parsed) : std::string();
      FormatLine(line, sizeof line, "<%s> %s", sender, readable.empty() ? text : readable.c_str());
      break;
    }
  }

  if (line[0] == '\0') return;
  // The line is complete by now, which matters because the check overwrites styled_. Both flags
  // hold for this one AddLine and are cleared after it, so that echoes and command answers added
  // later do not count as mentions or private messages.
  mentionLine_ = LineIsMention(event);
  // Someone wrote to us in a query window (neither a channel nor the server window).
  privateLine_ = (e.type == QV_PRIVMSG || e.type == QV_ACTION) && !event->HasField(QELVO_OWN) &&
                 server_ != this && !features_.IsChannel(target_);
  AddLine(line);
  mentionLine_ = false;
  privateLine_ = false;
}

// Only messages, actions and notices from others can mention the user. The user's own echoed lines
// are left out, as they would otherwise raise notices about themselves.
bool Qelvo_MsgWin::LineIsMention(const BMessage* event) {
  int32 type = QV_OTHER;
  const char* text = nullptr;
  if (!event || event->what != QeRC || event->FindInt32(QELVO_TYPE, &type) != B_OK) return false;
  if (type != QV_PRIVMSG && type != QV_ACTION && type != QV_NOTICE) return false;
  if (event->HasField(QELVO_OWN) || event->FindString(QELVO_MSG, &text) != B_OK || !text) return false;
  if (mentionNick_.empty() && highlights_.empty()) return false;
  // The words are looked for in what the line shows, without its styles;
  // the line's own buffer serves, as the line is made from it afresh.
  ConvertToRuns(text, styled_);
  return FindMention(std::string_view(styled_->text, static_cast<size_t>(styled_->length)), mentionNick_,
                     highlights_, features_.caseMapping)
      .has_value();
}

void Qelvo_MsgWin::SetMentionWords(const std::string& ownNick, const std::string& highlights) {
  mentionNick_ = ownNick;
  highlights_ = SplitHighlights(highlights);
}

// Sends what was typed or pasted, one line after another, then empties the input line. Lines that
// were refused in the question are dropped with it.
void Qelvo_MsgWin::EditNotify() {
  const char* typed = inputLine_->Text();
  if (typed) {
    // A paste of several lines: each its own line, in order; past the
    // first few the user says whether the rest go too.
    const std::string text = typed;
    std::vector<std::string> lines;
    // The bound includes the end of the text, so input without a line feed and the piece after the
    // last one are handled alike. "a\r\n\nb" gives "a" and "b": the carriage return goes, and so
    // do empty lines, except a first one, which ends in ProcessInput with nothing to do.
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
      start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      // Equality makes this ask once: a yes lets all the remaining lines through. A no stops the
      // loop, but the lines before this one have already been sent.
      if (i == kPasteAsked && !AskToSendPaste(lines.size() - i)) break;
      TypedLine(lines[i]);
    }
  }
  inputLine_->SetText("");
}

bool Qelvo_MsgWin::AskToSendPaste(size_t rest) {
  const std::string question = "Send " + std::to_string(rest) + " lines?";
  auto* alert = new BAlert("Paste", question.c_str(), "No", "Yes", nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
  // Go waits for the answer and returns the button's index, 0 for "No" and 1 for "Yes".
  return alert->Go() == 1;
}

// Splits one line into command and argument, in a local buffer that the handlers may change. "
// /join  #a key" gives "join" and "#a key"; text without a slash gives no command. Both pointers
// end with this call, so whatever outlives it has to copy them.
void Qelvo_MsgWin::TypedLine(const std::string& typed) {
  char buffer[QELVO_TYPED_BYTES];
  // Leaves a byte for the terminator and cuts overlong input at a whole character, before the
  // buffer is converted to markup.
  size_t length = WholeCharacters(typed.c_str(), std::min(typed.size(), sizeof buffer - 1));
  memcpy(buffer, typed.data(), length);
  buffer[length] = '\0';
  TypedToMarkup(buffer, length);

  char* p = buffer;
  while (*p == ' ') ++p;
  char* command = nullptr;
  if (*p == '/') {
    command = ++p;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') *p++ = '\0';
    while (*p == ' ') ++p;
  }
  // An argument of blanks alone becomes null, so the handlers can test the pointer to see whether
  // anything was given.
  char* argument = *p != '\0' ? p : nullptr;
  ProcessInput(command, argument);
}

// Plain text goes to the window's target. A derived window that has commands of its own passes its
// table to RunCommand, and its ProcessInput must reach RunCommand for a command word, because
// CommandWords collects the words that way.
void Qelvo_MsgWin::ProcessInput(char* command, char* argument) {
  if (command) {
    RunCommand({}, command, argument);
  } else if (argument) {
    char out[QELVO_LINE_BYTES];
    // Shown by the server window's answer, once the line is queued.
    char echo[QELVO_LINE_BYTES];
    FormatLine(echo, sizeof echo, "%s", (ColorCode('1') + ">self<\t" + MaskServicesSecret(target_, argument)).c_str());
    // The line sent carries the text as typed, while the echo above has it masked. Swapping the
    // two would send the mask to the service or show the secret.
    FormatLine(out, sizeof out, "PRIVMSG %s :%s", target_, argument);
    if (!server_) return;
    BMessage request = NewSendRequest(out, echo);
    request.AddString(QELVO_ECHO_NICK, "self");
    PostToServer(&request);
  }
}

// Looks a command up in the window's own table, then in the one shared by all windows, so an own
// command takes precedence over a shared one of the same name. The helpers are lambdas without
// captures: the handlers can use them and still be plain table entries, with the window passed as
// an argument.
void Qelvo_MsgWin::RunCommand(CommandTable own, char* command, char* argument) {
  // Sends a line formatted from a pattern with one argument.
  static constexpr auto send = [](Qelvo_MsgWin& w, const char* format, const char* value) {
    char out[QELVO_LINE_BYTES];
    FormatLine(out, sizeof out, format, value);
    w.PostSendRequest(out);
  };
  static constexpr auto unknown = [](Qelvo_MsgWin& w, const char* word) {
    char shown[QELVO_LINE_BYTES];
    FormatLine(shown, sizeof shown, "%s", (BoldCode() + "Unknown command (/" + word + ")").c_str());
    w.AddLine(shown);
  };
  static constexpr auto join = [](Qelvo_MsgWin& w, char* argument, CommandTable) {
    if (!argument) return;
    bool channel = w.features_.IsChannel(argument);
    // "/join lobby" sends "JOIN #lobby", while "/join #lobby" is sent as it is. Which first
    // characters make a channel is up to the server's features.
    send(w, channel ? "JOIN %s" : "JOIN #%s", argument);
  };
  static constexpr auto clear = [](Qelvo_MsgWin& w, char*, CommandTable) {
    w.Lock();
    w.textView_->SetText("", nullptr);
    w.Unlock();
  };
  // The usage line of word's row, as /help shows it: for a command typed
  // without what it needs.
  static constexpr auto usage = [](Qelvo_MsgWin& w, CommandTable table, const char* word) {
    const CommandRow* row = FindCommand(table, word);
    if (!row) return;
    char shown[QELVO_LINE_BYTES];
    FormatLine(shown, sizeof shown, "%s", (SlantCode() + "usage: " + row->usage).c_str());
    w.AddLine(shown);
  };
  // Cuts argument at its first blank; what follows it, or null when none.
  static constexpr auto split = [](char* argument) -> char* {
    // Changes the argument in place: "bob hello" becomes "bob" and the result is "hello". A
    // trailing blank gives an empty string and not null, so callers that need some text have to
    // test for both.
    char* blank = argument ? strchr(argument, ' ') : nullptr;
    if (!blank) return nullptr;
    *blank = '\0';
    return blank + 1;
  };
  // A PRIVMSG or NOTICE to target, echoed as shown where it was typed, or
  // as there in the target's window while one is open.
  static constexpr auto message = [](Qelvo_MsgWin& w, const char* command, const char* target, const char* text,
                                     const std::string& shown, const std::string& there) {
    char out[QELVO_LINE_BYTES];
    char echo[QELVO_LINE_BYTES];
    char echoThere[QELVO_LINE_BYTES];
    FormatLine(out, sizeof out, "%s %s :%s", command, target, text);
    FormatLine(echo, sizeof echo, "%s", shown.c_str());
    FormatLine(echoThere, sizeof echoThere, "%s", there.c_str());
    BMessage request = w.NewSendRequest(out, echo);
    request.AddString(QELVO_ECHO_TO, target);
    request.AddString(QELVO_ECHO_THERE, echoThere);
    // Only a PRIVMSG echo shows ">self<", the name to be coloured. A notice's echo names the
    // receiver and is added without an own nick.
    if (strcmp(command, "PRIVMSG") == 0) request.AddString(QELVO_ECHO_NICK, "self");
    w.PostToServer(&request);
  };
  // A raw line, sent and shown as the server window sends untyped text.
  static constexpr auto raw = [](Qelvo_MsgWin& w, const char* line) {
    // False tells the caller to show the usage, which it does under the name that was typed, "raw"
    // or "quote".
    if (!line) return false;
    char echo[QELVO_LINE_BYTES];
    FormatLine(echo, sizeof echo, "%s",
               (BoldCode() + SlantCode() + "command:" + BoldCode() + " " + line + PlainCode()).c_str());
    w.PostSendRequest(line, echo);
    return true;
  };
  // The server window keeps the ignore list and answers here.
  static constexpr auto ignore = [](Qelvo_MsgWin& w, int32 op, char* argument) {
    BMessage request(QELVO_IGNORE_REQUEST);
    // Without an argument the list is asked for, whichever operation the command stands for.
    request.AddInt32(QELVO_IGNORE_OP, argument ? op : QELVO_IGNORE_LIST);
    if (argument) {
      // Masks as typed: a '%' in them is no style.
      TypedFromMarkup(argument);
      request.AddString(QELVO_MSG, argument);
    }
    request.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(&w));
    // The server window answers its own at once, as its other commands.
    if (w.server_ == &w)
      w.MessageReceived(&request);
    else
      w.PostToServer(&request);
  };
  // Sized here: the help row looks itself up in the table.
  static constexpr CommandRow kEveryWindow[28] = {
      {"version",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (argument) send(w, "PRIVMSG %s :\x01VERSION\x01", argument);
       },
       "/version <nick>         ask a user which client they run"},
      {"join", join, "/join <channel>         join a channel (\"#\" added if missing)"},
      {"j", join, "/j <channel>            the same as /join"},
      {"mode",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) return;
         char out[QELVO_LINE_BYTES];
         FormatLine(out, sizeof out, "MODE %s %s", w.target_, argument);
         w.PostSendRequest(out);
       },
       "/mode <modes>           set modes on this window's target"},
      {"whois",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (argument) send(w, "WHOIS %s", argument);
       },
       "/whois <nick>           ask the server about a user"},
      {"msg",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         char* text = split(argument);
         if (!text) return;
         const std::string shown = MaskServicesSecret(argument, text);
         message(w, "PRIVMSG", argument, text, ">self< to <" + std::string(argument) + "> :" + shown,
                 ColorCode('1') + ">self<\t" + shown);
       },
       "/msg <nick> <text>      send a private message"},
      {"notice",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         char* text = split(argument);
         // Covers both a nick alone, where split gives null, and a nick with only a blank after
         // it, where the text is empty.
         if (!text || !*text) {
           usage(w, kEveryWindow, "notice");
           return;
         }
         const std::string shown = "-> <" + std::string(argument) + "> " + MaskServicesSecret(argument, text);
         message(w, "NOTICE", argument, text, shown, shown);
       },
       "/notice <nick> <text>   send a notice"},
      {"query",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           w.AddLine((Bold("Query who?") + " " + SlantCode() + "usage: /query <nick>").c_str());
         } else if (w.server_) {
           // The cut comes before the request is made, so the window is opened for the nick alone
           // and not for nick and text.
           char* text = split(argument);
           BMessage open(QeNW);
           open.AddString(QELVO_WINTARGET, argument);
           w.PostToServer(&open);
           // Queued behind the opening: the window it opens shows it.
           if (text && *text) {
             const std::string shown = MaskServicesSecret(argument, text);
             message(w, "PRIVMSG", argument, text, ">self< to <" + std::string(argument) + "> :" + shown,
                     ColorCode('1') + ">self<\t" + shown);
           }
         }
       },
       "/query <nick> [text]    open a private conversation window"},
      {"me",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (w.IsServerWindow()) {
           w.AddLine((Bold("No conversation here:") + " /me is for a channel or query window").c_str());
           return;
         }
         if (!argument) {
           usage(w, kEveryWindow, "me");
           return;
         }
         char out[QELVO_LINE_BYTES];
         // The literal is in two parts because "A" and "C" are hexadecimal digits: written as one,
         // the escape would swallow them. "VERSION" above needs no such break, as "V" is not one.
         FormatLine(out, sizeof out, "PRIVMSG %s :\x01" "ACTION %s\x01", w.target_, argument);
         // The echo is the bare text, without the frame of the action; the flag added to the
         // request tells the server window that it belongs to one.
         BMessage request = w.NewSendRequest(out, argument);
         request.AddBool(QELVO_ECHO_ACTION, true);
         w.PostToServer(&request);
       },
       "/me <text>              say what you do, as an action"},
      {"nick",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           usage(w, kEveryWindow, "nick");
           return;
         }
         // A nick is one word, so "bob smith" asks for "bob". The same word goes along as the nick
         // to keep.
         argument[strcspn(argument, " ")] = '\0';
         char out[QELVO_LINE_BYTES];
         FormatLine(out, sizeof out, "NICK %s", argument);
         BMessage request = w.NewSendRequest(out);
         request.AddString(QELVO_KEEP_NICK, argument);
         w.PostToServer(&request);
       },
       "/nick <nick>            change your nickname now and keep it"},
      {"part",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         // "/part #chan reason", or in a channel window "/part reason".
         const char* channel = nullptr;
         char* reason = argument;
         // In a window for "#a", "/part #b bye" leaves "#b" with the reason "bye", and "/part so
         // long" leaves "#a" with "so long". In the server window the channel has to be given, as
         // there is no target to fall back on.
         if (argument && w.features_.IsChannel(argument)) {
           reason = split(argument);
           channel = argument;
         } else if (!w.IsServerWindow() && w.features_.IsChannel(w.target_)) {
           channel = w.target_;
         }
         if (!channel) {
           usage(w, kEveryWindow, "part");
           return;
         }
         char out[QELVO_LINE_BYTES];
         if (reason && *reason)
           FormatLine(out, sizeof out, "PART %s :%s", channel, reason);
         else
           FormatLine(out, sizeof out, "PART %s", channel);
         BMessage request = w.NewSendRequest(out);
         // Tells the server window which channel's window this command is meant to close; a PART
         // sent through /raw carries no such field.
         request.AddString(QELVO_PART_CLOSES, channel);
         w.PostToServer(&request);
       },
       "/part [#chan] [reason]  leave a channel and close its window"},
      {"close", [](Qelvo_MsgWin& w, char*, CommandTable) { w.PostMessage(B_QUIT_REQUESTED); },
       "/close                  close this window, as its close box does"},
      {"ctcp",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         char* request = split(argument);
         // Skips further blanks, so two of them between nick and request do not make the request
         // empty.
         if (request) request += strspn(request, " ");
         if (!request || !*request) {
           usage(w, kEveryWindow, "ctcp");
           return;
         }
         char* rest = split(request);
         // Only the request's word is raised, and only ASCII letters, whatever the locale: "/ctcp
         // bob ping Ab1" sends "PING Ab1", with the rest as typed.
         for (char* c = request; *c; ++c)
           if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
         char out[QELVO_LINE_BYTES];
         if (rest && *rest)
           FormatLine(out, sizeof out, "PRIVMSG %s :\x01%s %s\x01", argument, request, rest);
         else
           FormatLine(out, sizeof out, "PRIVMSG %s :\x01%s\x01", argument, request);
         w.PostSendRequest(out);
       },
       "/ctcp <nick> <request>  send a client-to-client request"},
      {"away",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (argument)
           send(w, "AWAY :%s", argument);
         else
           w.PostSendRequest("AWAY");
       },
       "/away [text]            mark yourself away; alone, back again"},
      {"back", [](Qelvo_MsgWin& w, char*, CommandTable) { w.PostSendRequest("AWAY"); },
       "/back                   no longer away"},
      {"names",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         const char* channel = argument;
         if (argument)
           argument[strcspn(argument, " ")] = '\0';
         else if (!w.IsServerWindow() && w.features_.IsChannel(w.target_))
           channel = w.target_;
         if (!channel) {
           usage(w, kEveryWindow, "names");
           return;
         }
         send(w, "NAMES %s", channel);
       },
       "/names [#chan]          list a channel's members"},
      {"raw",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!raw(w, argument)) usage(w, kEveryWindow, "raw");
       },
       "/raw <line>             send a raw IRC line"},
      {"quote",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!raw(w, argument)) usage(w, kEveryWindow, "quote");
       },
       "/quote <line>           the same as /raw"},
      {"ignore",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) { ignore(w, QELVO_IGNORE_ADD, argument); },
       "/ignore [nick or mask]  hear no more from a sender; alone: who is ignored"},
      {"unignore",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           w.AddLine((Bold("Unignore whom?") + " " + SlantCode() + "usage: /unignore <nick or mask>").c_str());
           return;
         }
         ignore(w, QELVO_IGNORE_REMOVE, argument);
       },
       "/unignore <nick|mask>   hear a sender again"},
      {"lastlog",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           usage(w, kEveryWindow, "lastlog");
           return;
         }
         // As typed: a '%' is part of the text looked for.
         TypedFromMarkup(argument);
         w.Lock();
         // Nothing is shown here: the view answers with B_TEXT_FOUND, and MessageReceived then
         // lists the lines.
         w.textView_->FindLines(argument);
         w.Unlock();
       },
       "/lastlog <text>         this window's lines that hold the text"},
      {"windows",
       [](Qelvo_MsgWin& w, char*, CommandTable) {
         BMessage ask(QeLW);
         ask.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(&w));
         w.PostToServer(&ask);
       },
       "/windows                list the windows with their unread lines (Alt+1..9)"},
      {"log",
       [](Qelvo_MsgWin& w, char*, CommandTable) {
         std::string path =
             ConversationLogPath(w.IsServerWindow() ? kServerLogTarget : w.target_, w.features_.caseMapping);
         char shown[QELVO_LINE_BYTES];
         // An empty path is how a log that is switched off is told, so it must not be shown as a
         // path.
         if (path.empty())
           FormatLine(shown, sizeof shown, "%s",
                      (Bold("Logging is off:") + " /setlogging on in the server window keeps logs").c_str());
         else
           FormatLine(shown, sizeof shown, "%s", (Bold("Log:") + " " + SafeText(path.c_str())).c_str());
         w.AddLine(shown);
       },
       "/log                    where this window's log is kept"},
      {"clear", clear, "/clear                  empty this window's text"},
      {"cls", clear, "/cls                    the same as /clear"},
      {"quit",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         send(w, "QUIT :%s", argument ? argument : "Qelvo");
       },
       "/quit [reason]          leave the server (\"Qelvo\" by default)"},
      {"list",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (argument)
           send(w, "LIST %s", argument);
         else
           w.PostSendRequest("LIST");
       },
       "/list [mask]            list channels in a window of their own"},
      {"help",
       [](Qelvo_MsgWin& w, char* argument, CommandTable own) {
         char shown[QELVO_LINE_BYTES];
         if (argument) {
           // "/help join" or "/help /join"; a word after it is not looked at.
           char* word = argument[0] == '/' ? argument + 1 : argument;
           word[strcspn(word, " ")] = '\0';
           // The same order as for running a command, so the usage shown is that of the command
           // which would run here.
           const CommandRow* row = FindCommand(own, word);
           if (!row) row = FindCommand(kEveryWindow, word);
           if (!row) {
             unknown(w, word);
             return;
           }
           FormatLine(shown, sizeof shown, "%s", (SlantCode() + "usage: " + row->usage).c_str());
           w.AddLine(shown);
           return;
         }
         for (CommandTable table : {own, CommandTable(kEveryWindow)}) {
           for (const CommandRow& row : table) {
             FormatLine(shown, sizeof shown, "%s", (SlantCode() + "usage: " + row.usage).c_str());
             w.AddLine(shown);
           }
         }
       },
       "/help [command]         list the commands here, or one's usage"},
  };
  // With fewer rows than the stated size the last ones are zeroed and have no word, which stops
  // the build here; with too many the array itself does not compile. A row without a word would
  // otherwise reach the look-up and the help.
  static_assert(kEveryWindow[std::size(kEveryWindow) - 1].word, "a row short");

  // CommandWords sets this pointer to ask for the words only. The return keeps the command that
  // came along from being run.
  if (commandWords_) {
    for (CommandTable table : {own, CommandTable(kEveryWindow)})
      for (const CommandRow& r : table) commandWords_->push_back(r.word);
    return;
  }
  const CommandRow* row = FindCommand(own, command);
  if (!row) row = FindCommand(kEveryWindow, command);
  if (row)
    row->handler(*this, argument, own);
  else
    unknown(*this, command);
}

// A title shows the text of its markup, without the styles.
void Qelvo_MsgWin::SetSafeTitle(const char* title) {
  // Uses a buffer of its own, so that setting a title does not disturb styled_, which AddLine may
  // be using.
  auto plain = std::make_unique<StyledText>();
  ConvertToRuns(title ? title : "", plain.get());
  SetTitle(SafeText(plain->text).c_str());
}

void Qelvo_MsgWin::PostSendRequest(const char* line, const char* echo) {
  // Without a server window the line is dropped without notice, so a command typed there has no
  // effect.
  if (!server_ || !line) return;
  BMessage request = NewSendRequest(line, echo);
  PostToServer(&request);
}

// Makes the request without posting it, so that callers can add fields such as an echo nick or a
// nick to keep before they pass it to PostToServer.
BMessage Qelvo_MsgWin::NewSendRequest(const char* line, const char* echo) {
  BMessage request(QeSM);
  request.AddInt32(QELVO_TYPE, QV_OTHER);
  request.AddString(QELVO_RAW, line ? line : "");
  QvAddString(&request, QELVO_ECHO, echo);
  // The server window answers through its registry, where a window stays
  // until the router lets it go: never to a window that has gone.
  request.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
  return request;
}

// Goes through the messenger and not through the bare pointer, which could outlive the server
// window. The result tells AnswerQuit whether anybody was notified of the closing.
status_t Qelvo_MsgWin::PostToServer(BMessage* message) {
  if (!server_) return B_BAD_VALUE;
  return serverLink_.SendMessage(message);
}

// Answers a quit request for a given step, so a derived window can do work of its own for that
// step first. The window may go at kQuitNow or when MayQuitAfterNotice agrees; the waiting steps
// refuse.
bool Qelvo_MsgWin::AnswerQuit(CloseStep step) {
  switch (step) {
    case CloseStep::kBegin: {
      bool posted = false;
      if (server_) {
        BMessage notice(QeRW);
        notice.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
        posted = PostToServer(&notice) == B_OK;
      }
      return MayQuitAfterNotice(posted);
    }
    case CloseStep::kQuitNow:
      return true;
    case CloseStep::kWait:
    case CloseStep::kRouterQuits:
      return false;
  }
  return false;
}

bool Qelvo_MsgWin::QuitRequested() { return AnswerQuit(NextCloseStep()); }

// Offers Tab completion the nicks, channels and commands as they are at this moment, gathered anew
// for each key press. Nicks come from a virtual method, so a channel window offers its members.
void Qelvo_MsgWin::CompleteInput(bool back) {
  CompletionSources sources;
  sources.mapping = features_.caseMapping;
  sources.chanTypes = features_.chanTypes;
  CompletionNicks(&sources.nicks);
  sources.channels = OpenChannels(server_);
  sources.commands = CommandWords();
  const std::string typed = inputLine_->Text();
  const int32 caret = inputLine_->Caret();
  // A negative caret counts as the end of the text. Without a match there is no edit, and the
  // input line stays as it is.
  auto edit = completer_.Complete(typed, caret < 0 ? typed.size() : static_cast<size_t>(caret), back, sources);
  if (edit) inputLine_->SetText(edit->text.c_str(), static_cast<int32>(edit->caret));
}

std::vector<std::string> Qelvo_MsgWin::CommandWords() {
  std::vector<std::string> words;
  // While this points to the local list, RunCommand collects instead of running. It has to be null
  // again before the return, or the next command typed would not run and would write to a list
  // that no longer exists.
  commandWords_ = &words;
  // Any word reaches the tables; one of the tables is safest.
  char word[] = "help";
  ProcessInput(word, nullptr);
  commandWords_ = nullptr;
  return words;
}

void Qelvo_MsgWin::CompletionNicks(std::vector<CompletionNick>* out) const {
  // A query window: the nick it talks with (the server window is its own server).
  if (server_ != static_cast<const BLooper*>(this) && target_[0] && !features_.IsChannel(target_))
    out->push_back({target_, 0});
}

namespace {

// The open channels of all servers, shared by windows on different threads and guarded by the
// lock. The server pointer is only compared, not followed, so an entry whose server has gone does
// no harm to a look-up.
std::mutex g_openChannelsLock;
std::vector<std::pair<const BLooper*, std::string>> g_openChannels;

}  // namespace

std::vector<std::string> Qelvo_MsgWin::OpenChannels(const BLooper* server) {
  std::lock_guard<std::mutex> g(g_openChannelsLock);
  std::vector<std::string> names;
  for (const auto& [s, name] : g_openChannels)
    if (s == server) names.push_back(name);
  // A copy is returned, so the caller can go through the names after the lock is released.
  return names;
}

// Each opening adds an entry and each closing removes one, so the calls have to come in pairs.
// Names are compared exactly: a channel must be closed under the spelling it was opened with, or
// its entry stays and goes on being offered for completion.
void Qelvo_MsgWin::NoteOpenChannel(const BLooper* server, const std::string& name, bool open) {
  std::lock_guard<std::mutex> g(g_openChannelsLock);
  if (open) {
    g_openChannels.emplace_back(server, name);
    return;
  }
  for (auto it = g_openChannels.begin(); it != g_openChannels.end(); ++it)
    if (it->first == server && it->second == name) {
      g_openChannels.erase(it);
      // Leaves at once, as erasing has made the iterator invalid. A second entry of the same name
      // stays for its own closing.
      return;
    }
}
