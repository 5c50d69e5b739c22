#include "platform/display/DisplayHost.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/app/BApplication.h"
#include "platform/interface/DisplayChange.h"
#include "platform/display/DisplayBridge.h"
#include "platform/display/DisplayTabs.h"
#include "platform/display/DisplayWindow.h"

namespace {

// One pass applies changes for about this long, then lets the GUI breathe.
constexpr qint64 kPassBudgetNs = 8'000'000;
// How often, at most, a flood's freed pages go back to the system, and
// after how much text applied: a quiet conversation leaves little.
constexpr qint64 kTrimEveryMs = 250;
constexpr size_t kTrimAfterBytes = 1 << 20;
// Lines of text a window gets applied at most at one turn.
constexpr int kSliceLines = 1500;

bool IsText(const DisplayChange& c) {
  return c.kind == DisplayChange::TextAppend || c.kind == DisplayChange::TextReset;
}

// The runs of text [from, to) with offsets from its start; the run under
// from carries on.
std::vector<text_run> RunsWithin(const std::vector<text_run>& runs, size_t from, size_t to) {
  std::vector<text_run> out;
  auto first = std::upper_bound(runs.begin(), runs.end(), from,
                                [](size_t at, const text_run& r) { return int64_t(at) < r.offset; });
  if (first != runs.begin()) --first;
  for (auto it = first; it != runs.end() && it->offset < int64_t(to); ++it) {
    text_run r = *it;
    r.offset = std::max<int64_t>(0, r.offset - int64_t(from));
    out.push_back(r);
  }
  return out;
}

int64_t CountLines(const std::string& text, size_t from = 0, size_t to = std::string::npos) {
  to = std::min(to, text.size());
  return from < to ? std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                text.begin() + static_cast<std::ptrdiff_t>(to), '\n')
                   : 0;
}

// Adds a piece of text to a slice, joined to an append just before it when
// that draws the same (and keeps what was before it).
void AddText(std::vector<DisplayChange>& slice, DisplayChange&& piece) {
  if (!slice.empty() && piece.kind == DisplayChange::TextAppend && piece.skipped == 0) {
    DisplayChange& last = slice.back();
    if (IsText(last) && last.view == piece.view && !last.runs.empty() && !piece.runs.empty() &&
        piece.runs.front().offset == 0) {
      int32 base = static_cast<int32>(last.text.size());
      last.text += piece.text;
      AppendRuns(&last.runs, piece.runs, base);
      last.times.insert(last.times.end(), piece.times.begin(), piece.times.end());
      last.flag = last.flag || piece.flag;
      return;
    }
  }
  slice.push_back(std::move(piece));
}

}  // namespace

DisplayHost::DisplayHost(std::shared_ptr<DisplayBridge> bridge)
    : bridge_(std::move(bridge)),
      notifier_(new QSocketNotifier(bridge_->SignalFd(), QSocketNotifier::Read, this)),
      more_(new QTimer(this)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] { TakeWork(); });
  more_->setSingleShot(true);
  more_->setInterval(0);
  connect(more_, &QTimer::timeout, this, [this] { RunPass(); });
  bridge_->SetHost(this);
}

DisplayHost::~DisplayHost() {
  bridge_->Close();
  CancelAlerts();
  for (auto& [id, w] : windows_) {
    if (tabs_) tabs_->Drop(w);
    delete w;
  }
  delete tabs_;
}

void DisplayHost::UseTabs(bool tabs) {
  if (tabs == (tabs_ != nullptr) || !windows_.empty()) return;
  if (tabs) {
    tabs_ = new DisplayTabs;
  } else {
    delete tabs_;
    tabs_ = nullptr;
  }
}

DisplayWindow* DisplayHost::NewWindow(int32 id, std::shared_ptr<LooperPort> port) {
  auto* w = new DisplayWindow(id, std::move(port));
  w->onGoTo = [this](DisplayWindow*, int32 place) {
    std::vector<DisplayWindow*> shown = ShownInOrder();
    if (place >= 0 && place < static_cast<int32>(shown.size())) GoTo(shown[place]);
  };
  w->onStep = [this](DisplayWindow* from, int32 step) {
    std::vector<DisplayWindow*> shown = ShownInOrder();
    if (shown.empty()) return;
    const int32 n = static_cast<int32>(shown.size());
    auto at = std::find(shown.begin(), shown.end(), from);
    const int32 i = at == shown.end() ? 0 : static_cast<int32>(at - shown.begin());
    GoTo(shown[((i + step) % n + n) % n]);
  };
  w->onActivate = [this](DisplayWindow* window) { GoTo(window); };
  w->onMarkOrShown = [this](DisplayWindow* window) {
    if (tabs_) tabs_->Update(window);
  };
  if (tabs_) tabs_->Adopt(w);
  return w;
}

std::vector<DisplayWindow*> DisplayHost::ShownInOrder() const {
  // Ids grow as windows are made: their order is the opening order.
  std::vector<DisplayWindow*> shown;
  for (auto& [id, w] : windows_)
    if (w->IsShown()) shown.push_back(w);
  return shown;
}

void DisplayHost::GoTo(DisplayWindow* window) {
  if (!window) return;
  if (tabs_) {
    tabs_->Select(window);
    tabs_->raise();
    tabs_->activateWindow();
    return;
  }
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

DisplayWindow* DisplayHost::Window(int32 id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

void DisplayHost::TakeWork() {
  DisplayBridge::Work work = bridge_->Take();
  for (auto& queue : work.queues) {
    auto [it, fresh] = backlogs_.try_emplace(queue->WindowId());
    Backlog& b = it->second;
    if (fresh) turns_.push_back(queue->WindowId());
    if (b.queue && b.queue != queue) {
      // The window came anew: what its old queue holds goes first.
      for (DisplayChange& c : b.queue->Take()) Enqueue(b, std::move(c));
    }
    b.queue = std::move(queue);
  }
  for (auto& alert : work.alerts) OpenAlert(std::move(alert));
  // A pass already due takes this work along.
  if (!more_->isActive()) RunPass();
  // exit, not quit: quit would first try to close every window.
  if (work.wake && app_ && !app_->DispatchPending()) QCoreApplication::exit(0);
}

void DisplayHost::Enqueue(Backlog& b, DisplayChange&& c) {
  // The first change, partly applied, is left as it is.
  const bool open = !(b.changes.size() == 1 && b.applied > 0);
  if (c.kind == DisplayChange::TextAppend && open && b.lastLines >= 0 && b.changes.back().view == c.view) {
    DisplayChange& last = b.changes.back();
    const int32 base = static_cast<int32>(last.text.size());
    last.text += c.text;
    AppendRuns(&last.runs, c.runs, base);
    last.times.insert(last.times.end(), c.times.begin(), c.times.end());
    last.flag = last.flag || c.flag;
    if (!c.text.empty()) last.limit = c.limit;
    last.skipped += c.skipped;
    b.lastLines += CountLines(c.text);
  } else {
    const bool text = IsText(c);
    b.lastLines = text ? CountLines(c.text) : -1;
    b.changes.push_back(std::move(c));
  }
  if (b.lastLines >= 0) CutToLimit(b);
}

void DisplayHost::CutToLimit(Backlog& b) {
  DisplayChange& last = b.changes.back();
  if (last.limit <= 0 || b.lastLines <= last.limit) return;
  // Only the last `limit` lines stay: the text before them goes, and so does
  // every earlier text of the view, which the display would drop at once.
  const int64_t drop = b.lastLines - last.limit;
  size_t cut = 0;
  for (int64_t i = 0; i < drop; ++i)
    cut = static_cast<size_t>(static_cast<const char*>(memchr(last.text.data() + cut, '\n', last.text.size() - cut)) -
                              last.text.data()) + 1;
  last.runs = RunsWithin(last.runs, cut, last.text.size());
  last.text.erase(0, cut);
  last.times.erase(last.times.begin(), last.times.begin() + std::min<std::ptrdiff_t>(drop, std::ssize(last.times)));
  int64_t skipped = last.skipped + drop;
  b.lastLines = last.limit;
  const int32 view = last.view;
  bool reset = last.kind == DisplayChange::TextReset;
  bool flag = last.flag;
  int64_t earlier = 0;  // lines of the dropped texts, since the last reset among them
  for (auto it = b.changes.begin(); it + 1 != b.changes.end();) {
    const bool text = IsText(*it) || it->kind == DisplayChange::TextInsert;
    if (!text || it->view != view) {
      ++it;
      continue;
    }
    const size_t from = it == b.changes.begin() ? b.applied : 0;
    if (it->kind == DisplayChange::TextReset && from == 0) {
      // A reset among them starts the count anew, and the last change too.
      reset = true;
      earlier = 0;
      flag = false;
    }
    if (it->kind != DisplayChange::TextInsert) earlier += (from == 0 ? it->skipped : 0) + CountLines(it->text, from);
    flag = flag || it->flag;
    if (it == b.changes.begin()) b.applied = b.appliedLines = 0;
    it = b.changes.erase(it);
  }
  DisplayChange& kept = b.changes.back();
  if (reset) kept.kind = DisplayChange::TextReset;
  kept.flag = flag || kept.flag;
  kept.skipped = skipped + earlier;
}

void DisplayHost::RunPass() {
  QElapsedTimer clock;
  clock.start();
  std::vector<int32> touched;
  // In turn, a slice each, until the budget is spent (at least one slice).
  while (!turns_.empty()) {
    int32 id = turns_.front();
    turns_.pop_front();
    auto it = backlogs_.find(id);
    if (it == backlogs_.end()) continue;
    Backlog& b = it->second;
    // Taking at every turn: whatever the window pushes later schedules it again.
    for (DisplayChange& c : b.queue->Take()) Enqueue(b, std::move(c));
    std::vector<DisplayChange> slice = NextSlice(b);
    // What text views were handed: list changes carry their rows' bytes
    // in text too, never a flood's.
    for (const DisplayChange& c : slice)
      if (c.rows.empty()) appliedBytes_ += c.text.size();
    ApplyBatch(id, std::move(slice));
    if (std::find(touched.begin(), touched.end(), id) == touched.end()) touched.push_back(id);
    if (b.changes.empty()) {
      backlogs_.erase(it);
    } else {
      turns_.push_back(id);
    }
    // The windows changed so far are still to be painted.
    if (clock.nsecsElapsed() + paintNs_ * qint64(touched.size()) >= kPassBudgetNs) break;
  }
  // Painted now, inside the pass: what a pass changed is paid for in it.
  if (!touched.empty()) {
    qint64 before = clock.nsecsElapsed();
    int painted = 0;
    for (int32 id : touched)
      if (DisplayWindow* w = Window(id); w && w->isVisible()) {
        w->repaint();
        ++painted;
      }
    if (painted) paintNs_ = (paintNs_ * 3 + (clock.nsecsElapsed() - before) / painted) / 4;
  }
  GiveBackFreed();
  if (!turns_.empty()) more_->start();
}

// The texts applied here were made on the windows' threads, and freeing
// them here leaves their pages in those threads' malloc arenas, kept at
// the size of the largest backlog. A flood frees megabytes a second;
// giving the pages back a few times a second costs little.
void DisplayHost::GiveBackFreed() {
#ifdef __GLIBC__
  if (appliedBytes_ < kTrimAfterBytes || (sinceTrim_.isValid() && sinceTrim_.elapsed() < kTrimEveryMs)) return;
  malloc_trim(0);
  appliedBytes_ = 0;
  sinceTrim_.start();
#endif
}

// The next changes of a window, up to kSliceLines lines of text; a longer
// text is cut after a line end and its rest stays first in the backlog.
std::vector<DisplayChange> DisplayHost::NextSlice(Backlog& b) {
  std::vector<DisplayChange> slice;
  int lines = 0;
  while (!b.changes.empty() && lines < kSliceLines) {
    DisplayChange& c = b.changes.front();
    if (!IsText(c)) {
      lines += static_cast<int>(c.rows.size());
      slice.push_back(std::move(c));
      b.changes.pop_front();
      continue;
    }
    const size_t from = b.applied, size = c.text.size();
    size_t to = from, feeds = 0;
    while (to < size && lines < kSliceLines) {
      const void* lf = memchr(c.text.data() + to, '\n', size - to);
      to = lf ? static_cast<size_t>(static_cast<const char*>(lf) - c.text.data()) + 1 : size;
      feeds += lf != nullptr;
      ++lines;
    }
    if (from == 0 && to == size) {
      AddText(slice, std::move(c));
      b.changes.pop_front();
      continue;
    }
    DisplayChange piece(from == 0 ? c.kind : DisplayChange::TextAppend, c.view);
    piece.text.assign(c.text, from, to - from);
    piece.runs = RunsWithin(c.runs, from, to);
    const size_t first = std::min(b.appliedLines, c.times.size());
    piece.times.assign(c.times.begin() + static_cast<std::ptrdiff_t>(first),
                       c.times.begin() + static_cast<std::ptrdiff_t>(std::min(first + feeds, c.times.size())));
    piece.flag = c.flag;
    piece.limit = c.limit;
    piece.skipped = from == 0 ? c.skipped : 0;
    AddText(slice, std::move(piece));
    if (to == size) {
      b.changes.pop_front();
      b.applied = b.appliedLines = 0;
      if (b.changes.empty()) b.lastLines = -1;
    } else {
      b.applied = to;
      b.appliedLines += feeds;
    }
  }
  if (b.changes.empty()) b.lastLines = -1;
  return slice;
}

void DisplayHost::ApplyBatch(int32 windowId, std::vector<DisplayChange> batch) {
  if (batch.empty()) return;
  ++batches_;
  DisplayWindow* w = Window(windowId);
  for (DisplayChange& c : batch) {
    if (c.kind == DisplayChange::WindowCreate && !w) {
      w = NewWindow(windowId, c.port);
      windows_[windowId] = w;
    }
  }
  if (!w) return;
  w->ApplyBatch(batch);
  if (!batch.empty() && batch.back().kind == DisplayChange::WindowGone) {
    windows_.erase(windowId);
    if (tabs_) tabs_->Drop(w);
    w->hide();
    w->deleteLater();
  }
}

QMessageBox* DisplayHost::BuildAlert(const AlertRequest& request) {
  DisplayWindow* parent = Window(request.windowId);
  auto* box = new QMessageBox(parent);
  box->setObjectName("alert");
  box->setWindowTitle(QString::fromStdString(request.title));
  box->setText(QString::fromStdString(request.text));
  switch (request.type) {
    case B_INFO_ALERT:
    case B_IDEA_ALERT:
      box->setIcon(QMessageBox::Information);
      break;
    case B_WARNING_ALERT:
      box->setIcon(QMessageBox::Warning);
      break;
    case B_STOP_ALERT:
      box->setIcon(QMessageBox::Critical);
      break;
    default:
      break;
  }
  for (int32 i = 0; i < request.buttonCount && i < 3; ++i) {
    QPushButton* b = box->addButton(QString::fromStdString(request.buttons[i]), QMessageBox::ActionRole);
    b->setObjectName(QStringLiteral("button%1").arg(i));
    b->setProperty("qelvoIndex", i);
    if (i == 0) box->setEscapeButton(b);  // dismissing picks the first button
    if (i == request.buttonCount - 1) box->setDefaultButton(b);
  }
  return box;
}

namespace {
int32 ChosenIndex(QMessageBox* box) {
  QAbstractButton* b = box->clickedButton();
  if (!b) return 0;
  bool ok = false;
  int index = b->property("qelvoIndex").toInt(&ok);
  return ok ? index : 0;
}
}  // namespace

void DisplayHost::OpenAlert(std::shared_ptr<AlertRequest> request) {
  if (!request) return;
  std::erase_if(alerts_, [](const auto& a) { return !a.first || a.second->IsAnswered(); });
  QMessageBox* box = BuildAlert(*request);
  connect(box, &QMessageBox::finished, box, [box, request] {
    request->Answer(ChosenIndex(box));
    box->deleteLater();
  });
  // Gone with its window or the display before an answer: Go must return.
  connect(box, &QObject::destroyed, [request] { request->Answer(-1); });
  alerts_.emplace_back(box, request);
  // Modal to its own window at most: the other windows stay usable.
  box->open();
}

int32 DisplayHost::RunAlert(std::shared_ptr<AlertRequest> request) {
  QMessageBox* box = BuildAlert(*request);
  box->exec();
  int32 index = ChosenIndex(box);
  delete box;
  request->Answer(index);
  return index;
}

void DisplayHost::CancelAlerts() {
  auto alerts = std::move(alerts_);
  alerts_.clear();
  for (auto& [box, request] : alerts) {
    request->Answer(-1);
    if (box) delete box.data();
  }
}
