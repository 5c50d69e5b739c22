/*
 * Gathers the server's channel-list replies into a table and lets a double click ask to join a
 * row's channel. MessageReceived passes reply events to TakeReply, which queues rows in pending_;
 * Flush moves the queue into the table when the batch is full, when the posted reminder arrives or
 * when some other message comes in. The flags ended_ and listing_ follow the listing: 321, or a
 * first 322 after an ended one, empties the table, and 323 closes it. Joins and the closing notice
 * go to the server window through serverLink_.
 */
#include "ui/Qelvo_ListWin.h"

#include <cstdio>
#include <cstring>

#include "core/IrcMessage.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "platform/interface/BTableView.h"
#include "platform/kernel/Log.h"
#include "platform/text/Utf8.h"
#include "ui/ConvertToRuns.h"

namespace {

// Posted to ourselves after a row; the batch ends once what was queued
// before it is done.
constexpr uint32 kListFlush = QvFourCC("QvLF");
// A double click on a row.
constexpr uint32 kRowPicked = QvFourCC("QvLP");

// The command word of the listing reply raw is, or "".
std::string_view ReplyWord(const IrcMessage& m) {
  if (m.command == "321" || m.command == "322" || m.command == "323") return m.command;
  return {};
}

}  // namespace

Qelvo_ListWin::Qelvo_ListWin(BRect frame, BLooper* server)
    : QvRoutedWindow(frame, "Channels", B_TITLED_WINDOW, 0, B_CURRENT_WORKSPACE),
      target_{},
      table_(nullptr),
      server_(server),
      serverLink_(server),
      styled_(new StyledText) {
  SetClosing(false);
  StoreTarget(kTarget);
  SetSizeLimits(300, 34000, 150, 34000);
  frame.OffsetTo(0, 0);
  table_ = new BTableView(frame, "LISTWIN:CHANNELS",
                          {{"Channel", BTableView::ColumnKind::kText},
                           {"Users", BTableView::ColumnKind::kNumber},
                           {"Topic", BTableView::ColumnKind::kText}});
  table_->SetInvocationMessage(new BMessage(kRowPicked));
  AddChild(table_);
}

Qelvo_ListWin::~Qelvo_ListWin() { delete styled_; }

void Qelvo_ListWin::MessageReceived(BMessage* message) {
  // A batch of rows ends with the first other message.
  if (message->what != QeRC) Flush();
  switch (message->what) {
    case kListFlush:
      // Cleared before the flush so that the next queued row posts a new reminder. The queue may
      // be empty by now, since an earlier message can have flushed it, and then Flush returns at
      // once.
      flushPosted_ = false;
      Flush();
      break;
    case QeRC:
      TakeReply(message);
      break;
    case kRowPicked: {
      int32 picked = -1;
      if (message->FindInt32("row", &picked) == B_OK) JoinRow(picked);
      break;
    }
    case QeFS: {
      const char* tokens = nullptr;
      if (message->FindString(QELVO_MSG, &tokens) != B_OK || !tokens) break;
      // The set is rebuilt from defaults, so a feature that the new tokens leave out does not keep
      // its old value.
      features_ = ServerFeatures();
      ApplyIsupportTokens(&features_, SplitTokens(tokens));
      break;
    }
    case QeEC:  // the server window's notes to every window and its answers
      break;
    default:
      BWindow::MessageReceived(message);
  }
}

void Qelvo_ListWin::TakeReply(BMessage* event) {
  const char* raw = nullptr;
  event->FindString(QELVO_RAW, &raw);
  std::optional<IrcMessage> m = raw ? ParseIrcMessage(raw) : std::nullopt;
  if (!m) return;
  const std::string_view word = ReplyWord(*m);
  if (word == "321") {
    Flush();
    StartAnew();
  } else if (word == "322") {
    // :srv 322 me #chan 12 :topic
    if (m->params.size() < 3) {
      Log(LogLevel::kTrace, "list window: 322 without channel and users, dropped");
      return;
    }
    // Covers a server that sends rows without a 321 before them: the first row after a 323, or the
    // first of all, clears the table itself. StartAnew resets ended_, so the rows after it are
    // appended.
    if (ended_) {
      Flush();
      StartAnew();
    }
    // Queued rows count too, as they are on their way into the table. With 199999 in the table and
    // 1 queued the sum is 200000, so the next row is only counted in dropped_.
    if (table_->CountRows() + static_cast<int64>(pending_.size()) >= kMaxRows) {
      ++dropped_;
      return;
    }
    std::string topic;
    if (m->params.size() > 3) {
      // The topic's text without its styles, made safe, cut between characters.
      ConvertToRuns(m->params[3].c_str(), styled_);
      topic = SafeText(styled_->text);
      // The cut comes last, so the limit holds for the text the table stores and not for the
      // markup it came from.
      topic.resize(Utf8CutLength(topic.data(), topic.size(), kTopicBytes));
    }
    std::string name = SafeText(m->params[1].c_str());
    name.resize(Utf8CutLength(name.data(), name.size(), QV_TARGET_BYTES - 1));
    std::string users = SafeText(m->params[2].c_str());
    users.resize(Utf8CutLength(users.data(), users.size(), 16));
    pending_.push_back({std::move(name), std::move(users), std::move(topic)});
    if (pending_.size() >= kBatchRows) {
      Flush();
    } else if (!flushPosted_) {
      // One reminder at a time serves the whole batch. If posting fails the flag stays false and
      // the next row tries again.
      flushPosted_ = PostMessage(kListFlush) == B_OK;
    }
  } else if (word == "323") {
    // The title is written again even if Flush had nothing to add: rows dropped since the last
    // flush show up in its count here.
    Flush();
    listing_ = false;
    ended_ = true;
    ShowTitle();
  }
}

void Qelvo_ListWin::StartAnew() {
  Lock();
  table_->MakeEmpty();
  Unlock();
  pending_.clear();
  dropped_ = 0;
  listing_ = true;
  ended_ = false;
  ShowTitle();
}

void Qelvo_ListWin::Flush() {
  if (pending_.empty()) return;
  Lock();
  table_->AddRows(std::move(pending_));
  Unlock();
  // A vector that was moved from is valid but its content is unspecified; clearing it makes the
  // queue surely empty for the next batch.
  pending_.clear();
  ShowTitle();
}

void Qelvo_ListWin::ShowTitle() {
  // With 200000 rows kept and 15 dropped during a listing this gives "Listing... Channels (200000
  // kept, 15 more not)".
  char title[128];
  const int32 rows = table_->CountRows();
  if (dropped_ > 0)
    snprintf(title, sizeof title, "%sChannels (%d kept, %lld more not)", listing_ ? "Listing... " : "",
             static_cast<int>(rows), static_cast<long long>(dropped_));
  else
    snprintf(title, sizeof title, "%sChannels (%d)", listing_ ? "Listing... " : "", static_cast<int>(rows));
  Lock();
  SetTitle(title);
  Unlock();
}

void Qelvo_ListWin::JoinRow(int32 row) {
  const std::string name = table_->CellAt(row, 0);
  // Only a channel, and one name: a "," or a space would join others too.
  if (name.empty() || !features_.IsChannel(name) || name.find_first_of(", ") != std::string::npos ||
      !server_)
    return;
  BMessage request(QeSM);
  request.AddInt32(QELVO_TYPE, QV_OTHER);
  request.AddString(QELVO_RAW, "JOIN " + name);
  request.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
  serverLink_.SendMessage(&request);
}

bool Qelvo_ListWin::QuitRequested() {
  // Closing takes several rounds. The first sends the server window a notice with this window's
  // pointer, and whether that was posted decides the answer; later calls follow the step that
  // NextCloseStep gives.
  switch (NextCloseStep()) {
    case CloseStep::kBegin: {
      bool posted = false;
      if (server_) {
        BMessage notice(QeRW);
        notice.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
        posted = serverLink_.SendMessage(&notice) == B_OK;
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
