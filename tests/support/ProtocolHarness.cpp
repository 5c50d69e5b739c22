/*
 * Drives the real windows on the test's thread and records what each input causes. Feed, Type,
 * Post and Close open a step with Begin, post a message and call Settle, which dispatches the
 * queues until they are empty and then notes the text each window gained. Lines for the link reach
 * the same step through Out, while conversation windows report their birth and end through Made
 * and Gone. All of these write to the last entry of steps_, so one must exist before the first
 * window does.
 */
#include "support/ProtocolHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/MessageTags.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "net/WireLine.h"
#include "platform/app/LooperPort.h"
#include "platform/interface/BListView.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/QvListItem.h"

namespace qvtest {

namespace {

// A step that sets off more than this many rounds of messages never ends.
constexpr int kRounds = 10000;

}  // namespace

// The link's place: records each line as queued, as a connected link would.
class ProtocolHarness::Out : public QvLineOut {
 public:
  explicit Out(ProtocolHarness* h) : h_(h) {}
  int32 Generation() const override { return 1; }
  bool Send(const char* line, Qelvo::SendKind) override {
    if (!line) return false;
    // Lands in the step that is open now, whichever window or message caused the line.
    h_->steps_.back().sent.emplace_back(line);
    return true;
  }
  // The windows' requests carry their line whole.
  bool SendMessage(BMessage* request) override {
    const char* raw = nullptr;
    // A request with no line, or an empty one, is refused and leaves nothing in the record.
    if (request->FindString(QELVO_RAW, &raw) != B_OK || !raw || !*raw) return false;
    return Send(raw, Qelvo::SendKind::kTyped);
  }

 private:
  ProtocolHarness* h_;
};

// A conversation window whose looper never runs a thread of its own: the
// harness handles its messages.
template <class W>
class ProtocolHarness::Unrun : public W {
 public:
  // W is fully built before Made hears of it. The window works on the server window's own
  // settings, not on a copy.
  Unrun(ProtocolHarness* h, BRect frame, const char* target, MainWindow* server)
      : W(frame, target, server, const_cast<Qelvo_Settings*>(&server->Settings())), h_(h) {
    h_->Made(this);
  }
  // Runs before the destructor of W, so Gone can still ask the window for its target.
  ~Unrun() override { h_->Gone(this); }
  thread_id Run() override { return B_ERROR; }

 private:
  ProtocolHarness* h_;
};

// The server window, making its conversation windows as the harness runs them.
class ProtocolHarness::Window : public MainWindow {
 public:
  explicit Window(ProtocolHarness* h) : MainWindow(BRect(40, 80, 640, 480)), h_(h) {}
  QvRoutedWindow* NewQueryWindow(BRect frame, const char* target) override {
    return new Unrun<Qelvo_MsgWin>(h_, frame, target, this);
  }
  QvRoutedWindow* NewChannelWindow(BRect frame, const char* target) override {
    return new Unrun<Qelvo_ChanWin>(h_, frame, target, this);
  }

 private:
  ProtocolHarness* h_;
};

ProtocolHarness::ProtocolHarness() : out_(std::make_unique<Out>(this)) {
  // Comes before the window, since making it or settling it may already add to the last step.
  steps_.push_back(Step{"(start)", {}, {}});
  server_ = new Window(this);
  server_->SetLineOut(out_.get());
  // Tables send many requests in a row: each is to be answered as one alone.
  server_->SetCtcpWindow(0);
  Settle();
}

// The closing is a step like the others, so the record shows it too. A window left over counts as
// a failure and is added before HasFailure is asked, so it prints the record as well.
ProtocolHarness::~ProtocolHarness() {
  Post(BMessage(QeQT), "(end: every window closed)");
  if (!windows_.empty()) ADD_FAILURE() << windows_.size() << " windows left after the end";
  if (testing::Test::HasFailure()) fprintf(stderr, "%s", Record().c_str());
  if (server_) {
    // Quit is called with the looper locked. If Settle saw the server window quit, server_ is null
    // and there is nothing left to delete here.
    server_->Lock();
    server_->Quit();  // never ran: deleted at once
  }
}

void ProtocolHarness::Feed(const std::string& line) {
  Begin("<< " + line);
  if (!server_) return;
  // As the reader turns a line into an event; it passes empty ones over.
  std::vector<char> utf8(QELVO_READ_TEXT_SIZE), markup(QELVO_READ_TEXT_SIZE);
  // Bytes past QELVO_READ_LINE_MAX are dropped. An empty line leaves its step in the record but
  // posts nothing.
  const int32 length = static_cast<int32>(std::min<size_t>(line.size(), QELVO_READ_LINE_MAX));
  if (length == 0) return;
  MarkupFromWireLine(line.data(), length, server_->Link().GetEncoding(), utf8.data(), markup.data());
  BMessage event = ParseServerLine(markup.data());
  // The tags come from the UTF-8 text, the event from the markup made of the same line.
  AddLineTags(&event, utf8.data(), StampNow());
  server_->PostMessage(&event, &server_->Router());
  Settle();
}

bool ProtocolHarness::Type(const std::string& text, const std::string& target) {
  Qelvo_MsgWin* w = WindowOf(target);
  if (!w) return false;
  Begin("typed in " + Label(w) + ": " + text);
  // As the display delivers Enter: the typed text, then the control's message.
  BMessage typed(B_CONTROL_INVOKED);
  // Names the input line as the view the message is for, since the message is posted to the window
  // as a whole.
  typed.AddInt32("view", w->InputLine()->ViewId());
  typed.AddString("text", text);
  w->PostMessage(&typed);
  Settle();
  return true;
}

void ProtocolHarness::Post(const BMessage& message, const std::string& what) {
  Begin(what);
  if (!server_) return;
  BMessage copy(message);
  server_->PostMessage(&copy);
  Settle();
}

bool ProtocolHarness::Close(const std::string& target) {
  Qelvo_MsgWin* w = WindowOf(target);
  // The server window is refused, so an empty target returns false, and no step is opened.
  if (!w || w == server_) return false;
  Begin("close box of " + Label(w));
  w->PostMessage(B_QUIT_REQUESTED);
  Settle();
  return true;
}

void ProtocolHarness::Made(Qelvo_MsgWin* w) {
  windows_.push_back(w);
  // A window born during a step starts at length 0, so all its text counts as new.
  before_.emplace_back(w, 0);
}

void ProtocolHarness::Gone(Qelvo_MsgWin* w) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
  // The entry is emptied rather than erased: Settle skips null windows and so does not read the
  // text of a deleted one.
  for (auto& [window, length] : before_)
    if (window == w) window = nullptr;
  steps_.back().shown.emplace_back(Label(w), "(window closed)");
}

std::string ProtocolHarness::Label(Qelvo_MsgWin* w) {
  if (w == server_) return "";
  char target[QV_TARGET_BYTES];
  w->CopyTarget(target, sizeof target);
  return target;
}

void ProtocolHarness::Begin(const std::string& input) {
  steps_.push_back(Step{input, {}, {}});
  // Lengths are taken before the input is posted; text added after this point belongs to the step.
  before_.clear();
  if (server_) before_.emplace_back(server_, server_->TextView()->TextLength());
  for (Qelvo_MsgWin* w : windows_) before_.emplace_back(w, w->TextView()->TextLength());
}

void ProtocolHarness::Settle() {
  // One pass is not enough: a conversation window may post to the server window after its turn,
  // which leaves its queue at 1 and asks for another round.
  for (int round = 0;; ++round) {
    if (round == kRounds) {
      ADD_FAILURE() << "messages still queued after " << kRounds << " rounds";
      break;
    }
    if (server_ && !server_->DispatchQueuedHere()) {
      ADD_FAILURE() << "the server window quit";
      server_ = nullptr;
    }
    // A window may close, and others open, while one handles its messages.
    std::vector<Qelvo_MsgWin*> now = windows_;
    // The copy may name windows deleted earlier in this round, so each is looked up in the live
    // list before it is touched.
    for (Qelvo_MsgWin* w : now)
      if (std::find(windows_.begin(), windows_.end(), w) != windows_.end()) w->DispatchQueuedHere();
    bool quiet = !server_ || server_->Port()->queued.load() == 0;
    for (Qelvo_MsgWin* w : windows_) quiet = quiet && w->Port()->queued.load() == 0;
    if (quiet) break;
  }
  Step& step = steps_.back();
  for (const auto& [w, length] : before_) {
    if (!w) continue;
    const std::string text = w->TextView()->Text();
    // Cleared meanwhile: all of it is new.
    size_t at = static_cast<size_t>(length) <= text.size() ? static_cast<size_t>(length) : 0;
    while (at < text.size()) {
      // With 4 bytes before and "one\ntwo\n" now, the scan starts at 4, finds the feed at 7,
      // records "two" and stops at 8: a closing line feed adds no empty line.
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      step.shown.emplace_back(Label(w), text.substr(at, end - at));
      at = end + 1;
    }
  }
}

std::vector<std::string> ProtocolHarness::Shown(const std::string& target) const {
  std::vector<std::string> lines;
  // Compared byte by byte, unlike Find: the target must be spelled as the window itself gives it.
  for (const auto& [window, line] : Last().shown)
    if (window == target) lines.push_back(line);
  return lines;
}

std::string ProtocolHarness::Record() const {
  std::string out = "What the protocol harness recorded:\n";
  // Lines from the network may hold controls: printed as escapes.
  for (const Step& step : steps_) {
    out += SafeText(step.input.c_str()) + "\n";
    for (const auto& [window, line] : step.shown)
      out += "    [" + SafeText(window.empty() ? "server" : window.c_str()) + "] " + SafeText(line.c_str()) + "\n";
    for (const std::string& line : step.sent) out += "    >> " + SafeText(line.c_str()) + "\n";
  }
  return out;
}

Qelvo_MsgWin* ProtocolHarness::WindowOf(const std::string& target) {
  return target.empty() ? server_ : Find(target);
}

Qelvo_MsgWin* ProtocolHarness::Find(const std::string& target) {
  if (!server_) return nullptr;
  // Null both when the router knows no such window and when the one it finds is of another type.
  return dynamic_cast<Qelvo_MsgWin*>(server_->Router().FindWin(target.c_str()));
}

Qelvo_ChanWin* ProtocolHarness::FindChannel(const std::string& target) {
  return dynamic_cast<Qelvo_ChanWin*>(Find(target));
}

int32 ProtocolHarness::CountWindows() { return server_ ? server_->Router().CountWindows() : 0; }

qvtest::ShownLine ProtocolHarness::LastLine(const std::string& target) {
  Qelvo_MsgWin* w = WindowOf(target);
  // The placeholder goes in the shown part, the one that comparisons and printing use, so a failed
  // test names the missing window.
  if (!w) return {"", "(no window " + target + ")"};
  return qvtest::LastShownLine(w->TextView());
}

std::string ProtocolHarness::Title(const std::string& target) {
  Qelvo_MsgWin* w = WindowOf(target);
  return w ? w->Title() : "(no window " + target + ")";
}

std::vector<std::string> ProtocolHarness::Members(const std::string& channel) {
  std::vector<std::string> nicks;
  Qelvo_ChanWin* w = FindChannel(channel);
  // No such channel window and an empty member list give the same empty result.
  if (!w) return nicks;
  BListView* list = w->MemberList();
  for (int32 i = 0; i < list->CountItems(); ++i)
    nicks.push_back(static_cast<QvListItem*>(list->ItemAt(i))->Nick());
  return nicks;
}

}  // namespace qvtest
