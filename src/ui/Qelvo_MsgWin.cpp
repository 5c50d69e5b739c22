#include "ui/Qelvo_MsgWin.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/ConvertToRuns.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "platform/BScrollView.h"
#include "platform/BTextControl.h"
#include "platform/BTextView.h"
#include "platform/InterfaceDefs.h"

namespace {

// The text view's resizing word carries the draw flag too.
constexpr uint32 kFollowAndDraw = B_FOLLOW_ALL_SIDES | B_WILL_DRAW;

// Length of text[0 .. length-1] without a UTF-8 character cut off at its end.
size_t WholeCharacters(const char* text, size_t length) {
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

void Qelvo_MsgWin::FormatLine(char* out, size_t size, const char* format, ...) {
  if (!out || size == 0) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0) {
    out[0] = '\0';
  } else if (static_cast<size_t>(n) >= size) {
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

  frame.OffsetTo(0, 0);
  float w = frame.Width();
  float h = frame.Height();

  BRect textFrame(0, 0, w - 15, h - 20);
  textView_ = new BTextView(textFrame, "MSGWIN:TEXT", textFrame, kFollowAndDraw, 0);
  inputLine_ = new BTextControl(BRect(0, 0, w, h), "MSGWIN:EDIT", "command", "",
                                new BMessage(QELVO_INPUT_INVOKED), kFollowAndDraw, B_NAVIGABLE);

  inputLine_->SetAlignment(B_ALIGN_CENTER, B_ALIGN_LEFT);
  inputLine_->SetDivider(60);
  inputLine_->SetViewColor(240, 200, 220, 0);
  textView_->SetViewColor(240, 240, 240, 0);
  textView_->SetTabWidth(90);
  textView_->MakeEditable(false);
  textView_->SetStylable(true);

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
    case QeRC:
      AddLine_Message(message);
      break;
    case QeEC: {
      const char* shown = nullptr;
      if (message->FindString(QELVO_MSG, &shown) == B_OK) AddLine(shown);
      break;
    }
    default:
      BWindow::MessageReceived(message);
  }
}

void Qelvo_MsgWin::AddLine(const char* text) {
  if (!text) return;
  Lock();
  acquire_sem(lock_);
  lastLine_.assign(text);
  ConvertToRuns(text, styled_);
  // Every line ends with a line feed; ConvertToRuns leaves room for it.
  styled_->text[styled_->length] = '\n';
  styled_->text[styled_->length + 1] = '\0';
  textView_->Insert(textView_->TextLength(), styled_->text, styled_->length + 1, &styled_->runs);
  // The insert reaches the display by itself; nothing is drawn by hand.
  textView_->ScrollToSelection();
  release_sem(lock_);
  Unlock();
}

void Qelvo_MsgWin::AddLine_Message(BMessage* event) {
  if (!event) return;
  QvEventFields e(*event);
  const char* sender = e.sender;
  const char* text = e.msg;
  char line[QELVO_LINE_BYTES];
  line[0] = '\0';

  switch (e.type) {
    case QV_PRIVMSG:
      if (sender && text) FormatLine(line, sizeof line, "<%s>\t%s", sender, text);
      break;
    case QV_NOTICE:
      if (sender && text)
        FormatLine(line, sizeof line, "\x06" "BNOTICE from <%s>:\x06N %s", sender, text);
      break;
    case QV_PART: {
      // ':bob PART :#lobby' carries the channel as the text.
      const char* channel = e.receiver ? e.receiver : text;
      if (sender && channel)
        FormatLine(line, sizeof line, "\x06" "CF4\x06" "B<%s> PART %s", sender, channel);
      break;
    }
    case QV_QUIT:
      if (sender && strcasecmp(sender, target_) == 0) {
        // ':bob QUIT bye' carries a one-word reason as the receiver.
        const char* reason = text ? text : e.receiver ? e.receiver : "";
        FormatLine(line, sizeof line, "\x06" "b\x06" "CFCQUIT <%s> %s", sender, reason);
      }
      break;
    case QV_NICK: {
      // ':bob NICK robert' carries the new nick as the receiver.
      const char* nick = text ? text : e.receiver;
      if (sender && nick && *nick && strcasecmp(sender, target_) == 0) {
        StoreTarget(nick);
        SetSafeTitle(target_);
        FormatLine(line, sizeof line, "\x06" "b\x06" "CF5<%s> changes nick to <%s>", sender, nick);
      }
      break;
    }
    case QV_MODE:
      if (sender && text)
        FormatLine(line, sizeof line, "\x06" "b\x06" "CF9<%s> sets mode %s", sender, text);
      break;
    case QV_CTCP:
      if (sender && text)
        FormatLine(line, sizeof line, "\x06" "b\x06" "CFBCTCP from <%s> :%s", sender, text);
      break;
    case QV_ACTION:
      if (sender && text) FormatLine(line, sizeof line, "\x06" "CF1* <%s>\t%s\x06N", sender, text);
      break;
    case QV_JOIN:
      // ':bob JOIN #lobby' carries the channel as the receiver.
      if (!text) text = e.receiver;
      [[fallthrough]];
    default:
      if (sender && text) FormatLine(line, sizeof line, "<%s> %s", sender, text);
      break;
  }

  if (line[0] != '\0') AddLine(line);
}

void Qelvo_MsgWin::EditNotify() {
  const char* typed = inputLine_->Text();
  if (typed) {
    char buffer[QELVO_TYPED_BYTES];
    size_t length = WholeCharacters(typed, strnlen(typed, sizeof buffer - 1));
    memcpy(buffer, typed, length);
    buffer[length] = '\0';
    for (size_t i = 0; i < length; ++i)
      if (buffer[i] == '%') buffer[i] = QELVO_STYLE_ESCAPE;

    char* p = buffer;
    while (*p == ' ') ++p;
    char* command = nullptr;
    if (*p == '/') {
      command = ++p;
      while (*p != '\0' && *p != ' ') ++p;
      if (*p == ' ') *p++ = '\0';
      while (*p == ' ') ++p;
    }
    char* argument = *p != '\0' ? p : nullptr;
    ProcessInput(command, argument);
  }
  inputLine_->SetText("");
}

void Qelvo_MsgWin::ProcessInput(char* command, char* argument) {
  char out[QELVO_LINE_BYTES];
  out[0] = '\0';
  // Shown by the server window's answer, once the line is queued.
  char echo[QELVO_LINE_BYTES];
  echo[0] = '\0';

  if (!command) {
    if (argument) {
      FormatLine(echo, sizeof echo, "\x06" "CF1>self<\t%s", argument);
      FormatLine(out, sizeof out, "PRIVMSG %s :%s", target_, argument);
    }
  } else if (strcasecmp(command, "version") == 0) {
    if (argument) FormatLine(out, sizeof out, "PRIVMSG %s :\x01VERSION\x01", argument);
  } else if (strcasecmp(command, "join") == 0 || strcasecmp(command, "j") == 0) {
    if (argument) {
      bool channel = argument[0] == '#' || argument[0] == '&';
      FormatLine(out, sizeof out, channel ? "JOIN %s" : "JOIN #%s", argument);
    }
  } else if (strcasecmp(command, "mode") == 0) {
    if (argument) FormatLine(out, sizeof out, "MODE %s %s", target_, argument);
  } else if (strcasecmp(command, "whois") == 0) {
    if (argument) FormatLine(out, sizeof out, "WHOIS %s", argument);
  } else if (strcasecmp(command, "query") == 0) {
    if (argument && server_) {
      argument[strcspn(argument, " ")] = '\0';
      BMessage open(QeNW);
      open.AddString(QELVO_WINTARGET, argument);
      PostToServer(&open);
    } else if (!argument) {
      AddLine("\x06" "BQuery who?\x06N \x06Iusage: /query <nick>");
    }
  } else if (strcasecmp(command, "msg") == 0) {
    char* blank = argument ? strchr(argument, ' ') : nullptr;
    if (blank) {
      *blank = '\0';
      const char* nick = argument;
      const char* text = blank + 1;
      FormatLine(echo, sizeof echo, ">self< to <%s> :%s", nick, text);
      FormatLine(out, sizeof out, "PRIVMSG %s :%s", nick, text);
    }
  } else if (strcasecmp(command, "clear") == 0 || strcasecmp(command, "cls") == 0) {
    Lock();
    textView_->SetText("", nullptr);
    Unlock();
  } else if (strcasecmp(command, "quit") == 0) {
    if (argument)
      FormatLine(out, sizeof out, "QUIT :%s", argument);
    else
      FormatLine(out, sizeof out, "QUIT :Qelvo");
  } else {
    char shown[QELVO_LINE_BYTES];
    FormatLine(shown, sizeof shown, "\x06" "BUnknown command (/%s)", command);
    AddLine(shown);
  }

  if (out[0] != '\0') PostSendRequest(out, echo[0] != '\0' ? echo : nullptr);
}

void Qelvo_MsgWin::SetSafeTitle(const char* title) { SetTitle(SafeText(title).c_str()); }

void Qelvo_MsgWin::PostSendRequest(const char* line, const char* echo) {
  if (!server_ || !line) return;
  BMessage request(QeSM);
  request.AddInt32(QELVO_TYPE, QV_OTHER);
  request.AddString(QELVO_RAW, line);
  QvAddString(&request, QELVO_ECHO, echo);
  // The server window answers through its registry, where a window stays
  // until the router lets it go: never to a window that has gone.
  request.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
  PostToServer(&request);
}

status_t Qelvo_MsgWin::PostToServer(BMessage* message) {
  if (!server_) return B_BAD_VALUE;
  return serverLink_.SendMessage(message);
}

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
