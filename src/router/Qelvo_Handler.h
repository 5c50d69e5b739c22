// The event router: decides which window shows each IRC event, opens channel
// and query windows on demand, and keeps the registry of open windows. It
// runs on the server window's thread.
//
// Windows open only on the user's account: a channel window for the user's
// own JOIN, a query window when the user asks (QeNW) or for a private message
// from another nick. Query windows that others open are bounded (see
// QELVO_UNASKED_*); past the bound their messages go to the server window,
// with one summary line for each burst of them.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/CapList.h"
#include "core/QelvoEvents.h"
#include "core/ServerFeatures.h"
#include "platform/app/BHandler.h"
#include "platform/kernel/kernel.h"
#include "router/List.h"
#include "router/QvRoutedWindow.h"
#include "router/QvWindowFactory.h"

struct Qelvo_Settings;

// Asks the server window for the list of windows (/windows): answered with
// one QeEC a line to the window of the pointer QELVO_WINTARGET while the
// router holds it, else shown in the server window.
inline constexpr uint32 QeLW = QvFourCC("QeLW");

// Query windows opened by senders the user never wrote to: at most this many
// in any window of QELVO_UNASKED_PERIOD, and this many open at once.
inline constexpr size_t QELVO_UNASKED_PER_PERIOD = 10;
inline constexpr bigtime_t QELVO_UNASKED_PERIOD = 10'000'000;
inline constexpr size_t QELVO_UNASKED_OPEN = 200;
// A burst of held-back private messages ends after this long without one.
inline constexpr bigtime_t QELVO_BURST_QUIET = 1'000'000;
// How many senders a burst's summary names before "…".
inline constexpr size_t QELVO_BURST_NAMES = 8;
// Batches open at once, at most: a new one past it ends the oldest.
inline constexpr size_t QELVO_BATCHES_OPEN = 64;
// A netsplit or netjoin shows its summary after this many lines even
// before it ends, and counts anew.
inline constexpr int64 QELVO_BATCH_LINES = 1000;
// How many nicks a netsplit or netjoin summary names before "…".
inline constexpr size_t QELVO_BATCH_NAMES = 10;
// Typed requests awaiting their replies (WHOIS, NAMES, a line to a target
// without a window), at most, and at most this many for one target.
inline constexpr size_t QELVO_REQUESTS_KEPT = 32;
inline constexpr size_t QELVO_REQUESTS_PER_TARGET = 4;

class Qelvo_Handler : public BHandler {
 public:
  Qelvo_Handler(QvRoutedWindow* server, Qelvo_Settings* settings, QvWindowFactory* factory);
  ~Qelvo_Handler() override;

  void MessageReceived(BMessage* message) override;

  // The first registered window whose target equals name, folded as the
  // server folds names. Callers hold the router's lock.
  QvRoutedWindow* FindWin(const char* name);
  void QvProcessMessage(BMessage* event);

  // The user sent line (a send request's text): the targets of a PRIVMSG or
  // NOTICE count as senders the user wrote to. from: the window it was typed
  // in, where the server's echo of a line to a nick (echo-message) is shown
  // while the nick has no query window.
  void NoteSentLine(const char* line, QvRoutedWindow* from = nullptr);
  // Whether our own nick was kicked from the channel of that window and has
  // not joined it since. On the router's thread.
  bool WasKickedFrom(const char* channel);
  // nick counts as a sender the user wrote to: its query window is wanted.
  void NoteWroteTo(const char* nick);
  // The user's nick as last seen (001, own NICK), else the settings' one.
  std::string OwnNick() const;
  // The nick or the settings' highlight words changed: every window, the
  // server window too, is handed them (QeMW). A new window gets them first.
  void MentionWordsChanged();
  // Brings the window of name to the front; false when it has none.
  bool ShowWindow(const char* name);
  // The capabilities enabled on this connection ("echo-message" ...); a
  // "CAP * ACK" or "CAP * DEL" from the server sets them too.
  void SetCapEnabled(std::string_view cap, bool on);
  bool CapEnabled(std::string_view cap) const;
  // The enabled set, as the sign-on keeps it.
  void SetCaps(const CapSet& caps);
  // A connection has ended or begins: the batches still open show what they
  // hold, and no capability is enabled.
  void ResetConnection();

  // What the server has told about itself (its 005 lines) on this
  // connection; Version() grows with every change. On the router's thread.
  const ServerFeatures& Features() const { return features_; }
  uint32 FeaturesVersion() const { return featuresVersion_; }
  // Takes new features (a new connection starts from the defaults): names
  // are folded anew, and every window is handed a copy (QeFS).
  void SetFeatures(const ServerFeatures& features);
  // Whether name is a channel by the server's channel types.
  bool IsChannel(const char* name) const { return name && features_.IsChannel(name); }

  // For tests and the bench: other bounds for the query windows of senders
  // the user never wrote to.
  void SetUnaskedBounds(size_t perPeriod, bigtime_t period, size_t open);
  // For tests: the windows a QUIT or NICK of nick goes to, besides the
  // server window. On the router's thread.
  std::vector<QvRoutedWindow*> WindowsOf(const char* nick);

  // Every window in the order they opened, the server window first, each
  // with its number (as Alt+1..9 count) and what it has unread:
  // "2 #chan (12 unread, 1 mention)". On the router's thread.
  std::vector<std::string> WindowList();

  // For tests and the server window.
  int32 CountWindows();
  // The registered window at index (0: newest), or null.
  QvRoutedWindow* WindowAt(int32 index);

 private:
  void OpenQuery(BMessage* message);
  void AnswerWindowList(BMessage* message);
  // A frame for a window about to open, cascaded off the ones open.
  BRect PlaceWindow(BRect frame) const;
  void ForgetWindow(BMessage* message);
  void CloseAll();
  // asked: the user's own doing (their JOIN): the window comes before them.
  QvRoutedWindow* OpenWindow(const char* target, bool asked = false);
  // The registry with its index kept in step; under the lock.
  void Register(QvRoutedWindow* window, const char* target);
  bool Unregister(QvRoutedWindow* window);
  QvRoutedWindow* Scan(const char* name);

  bool IsOwnNick(const char* nick) const;
  bool IsWanted(const char* nick) const;
  // Whether another query window may open for a sender the user never
  // wrote to; counts it when so.
  bool MayOpenUnasked();
  // A private message that opens no window: to the server window, noted for
  // the burst's summary.
  void Hold(const char* sender);
  void EndBurst();
  // Who is where: the channel windows whose member list holds each nick.
  void NoteMembers(int32 type, const QvEventFields& f, QvRoutedWindow* window);
  void AddMember(std::string_view nick, QvRoutedWindow* window);
  void RemoveMember(std::string_view nick, QvRoutedWindow* window);
  // Posts a QUIT or NICK to the windows of its sender only.
  void PostToWindowsOf(const char* sender, BMessage* event);
  // AWAY, ACCOUNT, CHGHOST and SETNAME are news of a member: to the channel
  // windows listing the sender. False when the event is none of them.
  // "@#chan" (a message to the ranks of a channel): the event's receiver
  // becomes the channel and QELVO_STATUSMSG keeps the target as sent.
  void NoteStatusTarget(BMessage* event);
  void PostFeatures(QvRoutedWindow* window);
  void PostMentionWords(QvRoutedWindow* window);
  std::string Folded(std::string_view name) const { return FoldName(features_.caseMapping, name); }
  std::string MemberKey(std::string_view nick) const;
  std::vector<QvRoutedWindow*> WindowsOfLocked(const char* nick);

  // What the user asked, remembered for the replies: WHOIS and NAMES, and
  // a line to a target with no window open (for its errors).
  enum class Asked { kWhois, kNames, kOther };
  struct Request {
    Asked kind;
    std::string key;  // the target, folded
    QvRoutedWindow* window;  // where it was typed
  };
  void NoteRequest(const char* line, QvRoutedWindow* from);
  void Remember(Asked kind, const std::string& target, QvRoutedWindow* from);
  // The oldest request for target, of kind (of any kind when anyKind).
  std::deque<Request>::iterator FindRequest(Asked kind, const std::string& target, bool anyKind = false);
  // A numeric reply to a typed request, to the window it was typed in, or
  // an error naming a target to that target's window; true when posted.
  bool RouteReply(BMessage* event, const QvEventFields& f);
  // A names reply after a typed NAMES: listed as text where it was typed,
  // besides filling the member list. True when the event is done with.
  bool ListNames(BMessage* event, const QvEventFields& f);
  // A NOTICE from a service (NickServ ...): where the user last wrote to it.
  QvRoutedWindow* ServiceWindow(const char* sender);
  // Posts event to w, or shows it in the server window when w is that one
  // or is closing.
  void ShowIn(QvRoutedWindow* w, BMessage* event);
  // 321, 322, 323 (the channel listing) to the list window, opened for the
  // first; true when taken.
  bool RouteListReply(BMessage* event, const QvEventFields& f);

  // The words of today's protocol; true when the event is done with.
  bool RouteModern(BMessage* event, const QvEventFields& f);
  // AWAY, ACCOUNT, CHGHOST and SETNAME go to the windows of their sender,
  // as a QUIT does.
  void SpreadToWindowsOf(int32 type, const QvEventFields& f, BMessage* event);
  // BATCH +ref type params... and BATCH -ref.
  void NoteBatchLine(const BMessage* event, const QvEventFields& f);
  // A QUIT of a netsplit or a JOIN of a netjoin: posted quiet to the channel
  // windows it goes to and counted for the summary. True when taken.
  bool TakeIntoBatch(int32 type, const QvEventFields& f, BMessage* event, QvRoutedWindow* join);
  void EndBatch(const std::string& ref);

  // A netsplit, netjoin or any other batch the server has opened and not ended.
  struct OpenBatch {
    std::string ref, kind, servers, parent;
    int64 lines = 0;  // taken since the last summary
    struct Seen {
      QvRoutedWindow* window;
      int64 count;
      std::vector<std::string> names;  // the first QELVO_BATCH_NAMES
    };
    std::vector<Seen> seen;
  };
  std::vector<OpenBatch> batches_;  // oldest first
  void ShowBatchSummaries(const OpenBatch& batch);
  std::unordered_set<std::string> caps_;
  // Folded nick -> the window that last wrote to it, for its echoes.
  std::unordered_map<std::string, QvRoutedWindow*> lastWriter_;

  List<QvRoutedWindow> registry_;
  // The frames the windows opened here were given, oldest first.
  std::vector<std::pair<QvRoutedWindow*, BRect>> placed_;
  QvRoutedWindow* server_;
  sem_id lock_;
  // The user's nick before a 001 names it; also handed to windows by the
  // factory, which has its own pointer to it.
  Qelvo_Settings* settings_;
  QvWindowFactory* factory_;
  // Target (folded to lower case) -> the window last found or opened for
  // it. Only a hint: a query window renames itself, so a hit is checked and
  // a miss falls back to the registry.
  std::unordered_map<std::string, QvRoutedWindow*> index_;

  std::string ownNick_;  // empty until the server names it
  // Folded nicks the user opened a query with or wrote to.
  std::unordered_set<std::string> wanted_;
  // Query windows open for senders the user never wrote to, and when the
  // recent ones opened.
  std::unordered_set<QvRoutedWindow*> unasked_;
  std::deque<bigtime_t> unaskedOpened_;
  size_t unaskedPerPeriod_ = QELVO_UNASKED_PER_PERIOD;
  bigtime_t unaskedPeriod_ = QELVO_UNASKED_PERIOD;
  size_t unaskedOpen_ = QELVO_UNASKED_OPEN;
  // The burst of held-back private messages going on.
  int64 heldCount_ = 0;
  bigtime_t lastHeld_ = 0;
  bool burstCheckPosted_ = false;
  std::vector<std::string> heldNames_;  // the first QELVO_BURST_NAMES senders
  bool moreNames_ = false;
  // Folded nick (as a member row keeps it) -> the channel windows listing it.
  std::unordered_map<std::string, std::vector<QvRoutedWindow*>> members_;
  // Folded nick -> its query window, renamed with the nick as the window
  // renames itself; a look-up without scanning the registry.
  std::unordered_map<std::string, QvRoutedWindow*> queries_;
  ServerFeatures features_;
  uint32 featuresVersion_ = 0;
  std::deque<Request> requests_;  // oldest first
  // Channel windows whose channel kicked our nick.
  std::unordered_set<QvRoutedWindow*> kicked_;
  // The conversation window the user last sent a line from.
  QvRoutedWindow* lastTyped_ = nullptr;
  // The channel listing's window, registered (closed with the others) but
  // not looked up by name; null when none is open.
  QvRoutedWindow* listWin_ = nullptr;
};
