// The window of one conversation: a read-only styled text that grows by one
// line per event, and an input line along the bottom. A query window is a
// plain Qelvo_MsgWin; the channel and server windows derive from it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/QelvoEvents.h"
#include "core/ServerFeatures.h"
#include "platform/app/BLooper.h"
#include "platform/app/BMessenger.h"
#include "platform/app/BMessage.h"
#include "platform/interface/BRect.h"
#include "platform/kernel/TimeStamp.h"
#include "platform/kernel/kernel.h"
#include "router/QvRoutedWindow.h"
#include "ui/CommandTable.h"
#include "ui/ConversationLog.h"
#include "ui/Completion.h"

class BScrollView;
class BTextControl;
class BTextView;
struct Qelvo_Settings;
struct StyledText;

// Every formatted outgoing or displayed line fits this buffer, NUL included.
inline constexpr size_t QELVO_LINE_BYTES = 1024;
// A typed line, NUL included.
inline constexpr size_t QELVO_TYPED_BYTES = 4096;
// To a window: keep at most kScrollbackLines (int32) lines from now on.
inline constexpr uint32 kSetScrollback = QvFourCC("QeSB");
inline constexpr const char* kScrollbackLines = "lines";
// To a window: stamp its lines as StampModeNow() says, from now on.
inline constexpr uint32 kSetStamps = QvFourCC("QeTS");
// Tab or Shift+Tab ("back") in a window's input line.
inline constexpr uint32 QELVO_INPUT_TAB = QvFourCC("QvTb");

// Fields of a typed command's send request (QeSM) beyond line and echo.
// ECHO_TO: while a window of this target is open, the echo shows there
// instead of where it was typed, as ECHO_THERE when given.
inline constexpr const char* QELVO_ECHO_TO = "QELVO:ECHOTO";
inline constexpr const char* QELVO_ECHO_THERE = "QELVO:ECHOTHERE";
// True when the echo is the text of the user's own action.
inline constexpr const char* QELVO_ECHO_ACTION = "QELVO:ECHOACTION";
// The nick an echo shows for the user ("self", or the nick of an action),
// drawn in the own nick's colour: on a send request, and on its answer (QeEC).
inline constexpr const char* QELVO_ECHO_NICK = "QELVO:ECHONICK";
// A nick to keep as the nickname setting; the NICK goes only when connected.
inline constexpr const char* QELVO_KEEP_NICK = "QELVO:KEEPNICK";
// The channel whose window closes once its PART is handled.
inline constexpr const char* QELVO_PART_CLOSES = "QELVO:PARTCLOSES";
// To a channel window: its PART has been said; close without another.
inline constexpr uint32 QELVO_CLOSE_PARTED = QvFourCC("QvCP");
// /ignore and /unignore, for the server window, which keeps the list: the
// words typed (QELVO_MSG, absent for the list), what to do with them
// (QELVO_IGNORE_OP) and the window to answer (QELVO_WINTARGET).
inline constexpr uint32 QELVO_IGNORE_REQUEST = QvFourCC("QeIG");
inline constexpr const char* QELVO_IGNORE_OP = "QELVO:IGNOREOP";
enum : int32 { QELVO_IGNORE_LIST = 0, QELVO_IGNORE_ADD = 1, QELVO_IGNORE_REMOVE = 2 };

class Qelvo_MsgWin : public QvRoutedWindow {
 public:
  // settings is not used; the server window passes its own.
  Qelvo_MsgWin(BRect frame, const char* target, BLooper* server, Qelvo_Settings* settings);
  ~Qelvo_MsgWin() override;

  // Reads the input line, splits each of its lines into a command word and
  // an argument, and empties the input line. Of a paste of more than
  // kPasteAsked lines, the rest go only if the user says so.
  virtual void EditNotify();
  static constexpr size_t kPasteAsked = 5;
  // Carries out one typed line; either pointer may be null. argument may be
  // written to.
  virtual void ProcessInput(char* command, char* argument);
  // One line of the input, as EditNotify takes it.
  void TypedLine(const std::string& typed);
  // "Send <rest> lines?"; true for Yes.
  bool AskToSendPaste(size_t rest);
  // Formats an event into one line of markup and appends it.
  virtual void AddLine_Message(BMessage* event);
  // Completes the word before the input line's caret (Tab; back: Shift+Tab).
  void CompleteInput(bool back);
  // The words of the commands this window runs, without the "/".
  std::vector<std::string> CommandWords();
  // The channels of the channel windows open on server. Any thread.
  static std::vector<std::string> OpenChannels(const BLooper* server);

  void MessageReceived(BMessage* message) override;
  bool QuitRequested() override;
  void FrameResized(float width, float height) override;

  char* GetTarget() override { return target_; }
  // Appends one line of display markup.
  void AddLine(const char* text);
  // Appends a line that shows the user's own nick as ownNick, drawn in the
  // own nick's colour.
  void AddOwnLine(const char* text, const char* ownNick);
  // Lines the text keeps at most; the oldest leave first. Locks the window.
  void SetScrollback(uint32 lines);

  // A new line while the window is not active: counted, and marked on its
  // icon; a mention marks it apart, and it and a private message ask for the
  // user's attention. On the window's thread; activation clears it all.
  void NoteActivity(bool mention, bool privateMessage = false);
  // Desktop notifications of mentions and private messages in windows that
  // are not active (NOTIFY), for every window; at most one a window in
  // kNoticeGap.
  static void SetDesktopNotices(bool on);
  static bool DesktopNotices();
  // How every window stamps its lines with their time (TIMESTAMPS); a
  // window takes it when made and on kSetStamps.
  static void SetStampModeNow(StampMode mode);
  static StampMode StampModeNow();
  void TakeStampMode();
  static constexpr bigtime_t kNoticeGap = 10'000'000;
  void WindowActivated(bool active) override;
  // Any thread: the lines and mentions not seen yet.
  int32 UnreadLines() const override { return unreadLines_.load(); }
  int32 UnreadMentions() const override { return unreadMentions_.load(); }

  BTextView* TextView() const { return textView_; }
  BTextControl* InputLine() const { return inputLine_; }
  BLooper* ServerWindow() const { return server_; }
  // The server's features as this window last heard of them (QeFS).
  const ServerFeatures& Features() const { return features_; }

  // Whether event is a line said by someone else (a PRIVMSG, ACTION or
  // NOTICE, not the user's own) that holds the user's nick or one of the
  // highlight words as a word; such a line is drawn highlighted.
  bool LineIsMention(const BMessage* event);
  // What makes a line a mention here, as the server window last said (QeMW).
  void SetMentionWords(const std::string& ownNick, const std::string& highlights);

  // snprintf that cuts a line too long for out without ending inside a UTF-8
  // character.
  static void FormatLine(char* out, size_t size, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

 protected:
  // The features changed; before holds the ones they replace.
  virtual void FeaturesChanged(const ServerFeatures& before) { (void)before; }
  // The nicks Tab completes to here.
  virtual void CompletionNicks(std::vector<CompletionNick>* out) const;
  // A channel window opens or closes on server.
  static void NoteOpenChannel(const BLooper* server, const std::string& name, bool open);
  // Sets the title made safe (core/SafeText.h): it may hold names from the
  // network.
  void SetSafeTitle(const char* title);
  // Posts a send request (QeSM, type 15) with line to the server window,
  // which answers with echo (when given) once the line is queued, or with a
  // note that it was not sent (QeEC).
  void PostSendRequest(const char* line, const char* echo = nullptr);
  // The request PostSendRequest posts, for one that carries more fields.
  BMessage NewSendRequest(const char* line, const char* echo = nullptr);
  // The server window is its own server.
  bool IsServerWindow() const { return server_ == this; }
  // The answer of QuitRequested for a step of the closing handshake; posts
  // QeRW when the user's close begins.
  bool AnswerQuit(CloseStep step);
  // Posts to the server window through a messenger: it may have quit
  // meanwhile (at shutdown), and then nothing is posted.
  status_t PostToServer(BMessage* message);
  // Carries out a typed command: from own, the commands of a derived
  // window's kind, else from those every window has.
  void RunCommand(CommandTable own, char* command, char* argument);

  // While one lives, the lines added are those of event: each begins with
  // the event's time when it is a line of the past (QELVO_PAST), and none
  // is shown when it is quiet (QELVO_QUIET).
  class EventLines {
   public:
    EventLines(Qelvo_MsgWin* window, const BMessage* event);
    ~EventLines();
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

   private:
    Qelvo_MsgWin* window_;
    std::string stamp_;
    bool quiet_;
    int64 time_;
    std::string nick_;
    uint8 nickColour_;
  };

  char target_[QV_TARGET_BYTES];
  BTextView* textView_;
  BTextControl* inputLine_;
  BScrollView* scrollView_;
  BLooper* server_;
  sem_id lock_;
  ServerFeatures features_;
  // The PART of this window's channel has been said (/part).
  bool parted_ = false;

 private:
  StyledText* styled_;  // reused by AddLine, guarded by the window lock
  // Of the event whose lines are being added (EventLines).
  std::string stamp_;
  bool quiet_ = false;
  int64 lineTime_ = 0;  // the event's time (µs), for the log; 0: now
  // The nick the event's lines show for its sender and its colour
  // (text_run::nick), 0 for none.
  std::string lineNick_;
  uint8 lineNickColour_ = 0;
  void SetLineNick(const BMessage* event);
  LogCursor logCursor_;  // guarded by lock_, as styled_
  BMessenger serverLink_;  // to server_, safe once it has gone
  // Of LineIsMention: the nick and words.
  std::string mentionNick_;
  std::vector<std::string> highlights_;
  std::atomic<int32> unreadLines_{0};
  std::atomic<int32> unreadMentions_{0};
  // When this window last asked for a desktop notification (system_time).
  bigtime_t lastNotice_ = -kNoticeGap;
  // The plain text of a line, to the desktop's notification.
  void NotifyLine(const char* text, int32 length);
  // What the line being added is, for NoteActivity: set around its AddLine.
  bool mentionLine_ = false;  // it mentions the user
  bool privateLine_ = false;  // a private message to the user
  Completer completer_;
  // While set, RunCommand lists its tables' words here instead of running.
  std::vector<std::string>* commandWords_ = nullptr;
};
