/*
 * Turns the model's changes into Qt widgets, and the user's actions into messages for the model.
 * ApplyBatch runs a batch through Apply, which creates, updates and removes the views kept by id
 * in views_, while list rebuilds and scrolling wait for the batch's end. The other way, widget
 * callbacks and the window's own events build a BMessage that Post pushes to port_. modelSize_ and
 * modelPos_ hold the geometry last agreed with the model, so neither side echoes the other's
 * change. An embedded window leaves its size, visibility and activation to its container.
 */
#include "platform/display/DisplayWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QShortcut>
#include <algorithm>
#include <cmath>

#include "platform/display/DisplayNotifier.h"
#include "platform/interface/AlertRequest.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/app/LooperPort.h"
#include "platform/display/DisplayInputLine.h"
#include "platform/display/DisplayListView.h"
#include "platform/display/DisplayTableView.h"
#include "platform/display/DisplayTextView.h"

namespace {

// Model rectangles are inclusive: (0, 0, 9, 9) is ten pixels wide.
QRect ToQt(const BRect& r) {
  int left = static_cast<int>(std::lround(r.left));
  int top = static_cast<int>(std::lround(r.top));
  // The size is rounded apart from the corner, then one is added for the inclusive edge: a Width()
  // of 9 gives 10 pixels, and -1 or less gives 0, never a negative size.
  int width = std::max(0, static_cast<int>(std::lround(r.Width())) + 1);
  int height = std::max(0, static_cast<int>(std::lround(r.Height())) + 1);
  return QRect(left, top, width, height);
}

// Limits are inclusive too: 99 becomes 100 pixels. The clamp turns a huge "no limit" value into
// the largest size Qt accepts, where a plain cast to int could overflow.
int Limit(float v) { return static_cast<int>(std::clamp<float>(v + 1, 0, QWIDGETSIZE_MAX)); }

// Row changes to one list in a batch from which on it is handled in bulk: 31 are applied singly,
// 32 are not.
constexpr int kBulkRowChanges = 32;

// Drawn once when the application brings no icon of its own.
QPixmap DrawnAppIcon(int size) {
  QPixmap p(size, size);
  // A new pixmap's content is undefined until filled. The shapes below are fractions of size, so
  // each size gets the same picture: at 64 the three dots lie at x 16, 28.8 and 41.6.
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(40, 90, 160));
  g.drawRoundedRect(QRectF(0, size * 0.1, size * 0.9, size * 0.7), size * 0.15, size * 0.15);
  QPolygonF tail;
  tail << QPointF(size * 0.2, size * 0.75) << QPointF(size * 0.45, size * 0.75) << QPointF(size * 0.15, size);
  g.drawPolygon(tail);
  g.setBrush(Qt::white);
  for (int i = 0; i < 3; ++i)
    g.drawEllipse(QPointF(size * (0.25 + 0.2 * i), size * 0.45), size * 0.06, size * 0.06);
  return p;
}

}  // namespace

// Gives the application's icon with a dot for the mark: 1 green, 2 red, and no dot for 0 or a
// value out of range.
QIcon DisplayWindow::MarkedIcon(int32 mark) {
  static const QColor kDot[] = {QColor(), QColor(30, 160, 60), QColor(220, 30, 30)};
  QIcon app = QApplication::windowIcon();
  // Drawn once per mark and application icon: marks change with every line.
  // Never destroyed: pixmaps must not outlive the application at exit.
  static auto& drawn = *new std::map<std::pair<qint64, int32>, QIcon>;
  // The cache key differs for another application icon, so a changed icon is drawn anew instead of
  // being served from the old entry.
  auto key = std::make_pair(app.cacheKey(), mark);
  if (auto it = drawn.find(key); it != drawn.end()) return it->second;
  QIcon& out = drawn[key];
  for (int size : {16, 32, 64}) {
    QPixmap p = app.isNull() ? DrawnAppIcon(size) : app.pixmap(size, size);
    // QIcon may return a smaller pixmap than asked for, as it does not enlarge; the dot below is
    // placed by size and needs the full area.
    if (p.size() != QSize(size, size)) p = p.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (mark > 0 && mark < 3) {
      QPainter g(&p);
      g.setRenderHint(QPainter::Antialiasing);
      g.setPen(QPen(Qt::white, size / 16.0));
      g.setBrush(kDot[mark]);
      const qreal r = size * 0.22;
      // Top right corner: at size 32, r is 7.04 and the centre's x 23.96, so the disc ends at 31
      // and the outer half of the 2 pixel outline fills the last pixel.
      g.drawEllipse(QPointF(size - r - 1, r + 1), r, r);
    }
    out.addPixmap(p);
  }
  return out;
}

DisplayWindow::DisplayWindow(int32 id, std::shared_ptr<LooperPort> port)
    : QWidget(nullptr), id_(id), port_(std::move(port)) {
  setObjectName(QStringLiteral("window%1").arg(id));
  setWindowIcon(MarkedIcon(0));
  // The keys that go from window to window, wherever the focus is in it.
  auto key = [this](QKeySequence sequence, std::function<void()> go) {
    auto* s = new QShortcut(sequence, this);
    s->setContext(Qt::WindowShortcut);
    // The window owns the shortcut as its parent, so it needs no deletion here.
    connect(s, &QShortcut::activated, this, std::move(go));
  };
  for (int32 place = 0; place < 9; ++place)
    key(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + place)), [this, place] {
      // Looked up when the key is pressed, so the handler may be set after construction or not at
      // all. Alt+1 passes place 0, Alt+9 place 8.
      if (onGoTo) onGoTo(this, place);
    });
  for (auto [sequence, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
                                {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                {QKeySequence(Qt::ALT | Qt::Key_Left), -1},
                                {QKeySequence(Qt::ALT | Qt::Key_Right), 1}})
    key(sequence, [this, step] {
      if (onStep) onStep(this, step);
    });
}

DisplayWindow::~DisplayWindow() = default;

// Null for an unknown id, and also for a scroll view, which has a record but no widget.
QWidget* DisplayWindow::ViewWidget(int32 viewId) const {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second.widget;
}

void DisplayWindow::Post(const BMessage& message) {
  if (port_) port_->Push(message, nullptr, 0);
}

void DisplayWindow::SetActive(bool active) {
  // Repeats stop here, so the model hears of changes alone, whether they come from changeEvent or
  // from a container.
  if (active_ == int(active)) return;
  active_ = active;
  BMessage m(B_WINDOW_ACTIVATED);
  m.AddBool("active", active);
  Post(m);
}

void DisplayWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Inside a container, the container tells which page is active.
  if (event->type() == QEvent::ActivationChange && !embedded_) SetActive(isActiveWindow());
}

// Works in passes whose order matters: rows are counted first, because Apply must know at a list's
// first change whether to start a bulk; bulks and scroll wishes are settled once the changes are
// in.
void DisplayWindow::ApplyBatch(std::vector<DisplayChange>& batch) {
  // Lists with many row changes in this batch are rebuilt once at its end.
  std::map<int32, int> rowChanges;
  // The range test relies on the list kinds standing together in the enum, from ListInsert to
  // ListSelect. A change without rows counts as one: 12 selections and a reset of 20 rows make 32,
  // enough for a bulk.
  for (const DisplayChange& c : batch)
    if (c.kind >= DisplayChange::ListInsert && c.kind <= DisplayChange::ListSelect)
      rowChanges[c.view] += std::max<int>(1, static_cast<int>(c.rows.size()));
  bulk_.clear();
  for (auto& [view, n] : rowChanges)
    if (n >= kBulkRowChanges) bulk_[view] = true;

  for (DisplayChange& c : batch) Apply(c);

  // Widgets are looked up again by id, since a ViewRemove in this same batch may have deleted
  // them.
  for (auto& [view, on] : bulk_)
    if (auto* list = qobject_cast<DisplayListView*>(ViewWidget(view))) list->EndBulk();
  bulk_.clear();
  // Scrolling lays out the lines at the end: once a batch is enough.
  for (auto& [view, scroll] : scroll_)
    if (auto* t = qobject_cast<DisplayTextView*>(ViewWidget(view)); t && scroll) t->ScrollToEnd();
  scroll_.clear();
}

// The first switch handles the window itself and the making and removal of views, and returns;
// what falls through needs a view with a widget.
void DisplayWindow::Apply(DisplayChange& c) {
  switch (c.kind) {
    case DisplayChange::WindowCreate:
    case DisplayChange::WindowFrame: {
      if (c.kind == DisplayChange::WindowCreate) setWindowTitle(QString::fromStdString(c.text));
      QRect g = ToQt(c.rect);
      // Recorded before setGeometry, which may call resizeEvent and moveEvent at once: they
      // compare with these values and would otherwise send the model its own change back.
      modelSize_ = g.size();
      modelPos_ = g.topLeft();
      if (!embedded_) {
        setGeometry(g);
      } else if (size() != modelSize_) {
        // The container gives the size: the model follows it.
        QResizeEvent follow(size(), size());
        // The event carries the container's size, which differs from the modelSize_ just set, so
        // resizeEvent posts it. If the model asks for 640x480 in an 800x600 container, it is told
        // 799 and 599.
        resizeEvent(&follow);
      }
      return;
    }
    case DisplayChange::WindowTitle:
      setWindowTitle(QString::fromStdString(c.text));
      return;
    case DisplayChange::WindowActivity:
      if (mark_ != c.index) {
        mark_ = c.index;
        setWindowIcon(MarkedIcon(mark_));
        if (onMarkOrShown) onMarkOrShown(this);
      }
      // Independent of the mark: a further call for attention counts and alerts even when the icon
      // stays the same. window() is the top-level window, thus the container's when embedded.
      if (c.flag) {
        ++attention_;
        QApplication::alert(window());
      }
      return;
    case DisplayChange::WindowLimits:
      // The rectangle is used as four numbers here: left and top are the least width and height,
      // right and bottom the greatest.
      setMinimumSize(Limit(c.rect.left), Limit(c.rect.top));
      setMaximumSize(Limit(c.rect.right), Limit(c.rect.bottom));
      return;
    case DisplayChange::WindowActivate:
      if (onActivate) onActivate(this);
      return;
    case DisplayChange::WindowShow:
      shown_ = true;
      if (!embedded_) show();
      if (onMarkOrShown) onMarkOrShown(this);
      return;
    case DisplayChange::WindowNotify:
      DisplayNotifier::Get().Notify(this, windowTitle(), QString::fromStdString(c.text));
      return;
    case DisplayChange::WindowHide:
    case DisplayChange::WindowGone:
      // Both kinds just hide the window and report it; neither deletes the object here.
      shown_ = false;
      if (!embedded_) hide();
      if (onMarkOrShown) onMarkOrShown(this);
      return;
    case DisplayChange::ViewCreate:
      CreateView(c);
      return;
    case DisplayChange::ViewRemove:
      RemoveView(c.view);
      return;
    default:
      break;
  }

  auto it = views_.find(c.view);
  // Changes to a view already removed, or to a scroll view, end here without effect.
  if (it == views_.end() || !it->second.widget) return;
  QWidget* w = it->second.widget;
  switch (c.kind) {
    case DisplayChange::TextFind:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) {
        int more = 0;
        BMessage found(B_TEXT_FOUND);
        // The reply repeats the view and the searched text beside the lines, and is posted even
        // when nothing matches.
        found.AddInt32("view", c.view);
        found.AddString("text", c.text.c_str());
        for (const std::string& line : t->LinesWith(c.text, BTextView::kFoundLines, &more))
          found.AddString("line", line.c_str());
        found.AddInt32("more", more);
        Post(found);
      }
      break;
    case DisplayChange::ViewGeometry:
      w->setGeometry(ToQt(c.rect));
      break;
    case DisplayChange::ViewColor:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) {
        t->SetViewColor(c.color);
      } else if (auto* l = qobject_cast<DisplayListView*>(w)) {
        l->SetViewColor(c.color);
      } else if (auto* i = qobject_cast<DisplayInputLine*>(w)) {
        i->SetViewColor(c.color);
      } else if (auto* table = qobject_cast<DisplayTableView*>(w)) {
        table->SetViewColor(c.color);
      } else {
        // A plain widget paints this palette colour because CreateView turned on its background
        // filling.
        QPalette p = w->palette();
        p.setColor(QPalette::Window, QColor(c.color.red, c.color.green, c.color.blue));
        w->setPalette(p);
      }
      break;
    case DisplayChange::ViewFocus:
      w->setFocus(Qt::OtherFocusReason);
      break;
    case DisplayChange::TextAppend:
    case DisplayChange::TextReset:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) {
        if (c.kind == DisplayChange::TextReset) {
          t->Reset(c.text, c.runs, c.skipped, c.times);
        } else {
          t->Append(c.text, c.runs, c.skipped, c.times);
        }
        // A reset starts the view anew; appends only add to the wish.
        bool& scroll = scroll_[c.view];
        // Appends flagged true then false leave the wish true; a reset flagged false after them
        // clears it. ApplyBatch acts on the final value.
        scroll = c.flag || (scroll && c.kind == DisplayChange::TextAppend);
      }
      break;
    case DisplayChange::TextInsert:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) t->Insert(c.index, c.text, c.runs, c.times);
      break;
    case DisplayChange::TextStamps:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) t->SetStampMode(static_cast<StampMode>(c.index));
      break;
    case DisplayChange::TextTabWidth:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) t->SetTabWidth(c.number);
      break;
    case DisplayChange::TextRect:
      // The text view takes a single inset for its sides, so the larger one is used: left 5 and
      // top 3 give 5.
      if (auto* t = qobject_cast<DisplayTextView*>(w)) t->SetTextInset(std::max(c.rect.left, c.rect.top));
      break;
    case DisplayChange::TextEditable:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) t->SetEditable(c.flag);
      break;
    case DisplayChange::TextLimit:
      if (auto* t = qobject_cast<DisplayTextView*>(w)) t->SetMaxLines(c.index);
      break;
    case DisplayChange::ControlText:
      if (auto* i = qobject_cast<DisplayInputLine*>(w)) i->SetText(c.text, c.index, c.flag ? c.count : -1);
      break;
    case DisplayChange::ControlKey:
      if (auto* i = qobject_cast<DisplayInputLine*>(w))
        i->SetKeyText(static_cast<char>(c.index), c.flag ? c.text : std::string());
      break;
    case DisplayChange::ControlLabel:
      if (auto* i = qobject_cast<DisplayInputLine*>(w)) i->SetLabel(c.text, c.number, c.index, c.count);
      break;
    case DisplayChange::ListInsert:
    case DisplayChange::ListRemove:
    case DisplayChange::ListReplace:
    case DisplayChange::ListReset:
    case DisplayChange::ListSelect:
      if (auto* l = qobject_cast<DisplayListView*>(w)) {
        // Called ahead of each change to this list in the batch, while ApplyBatch calls EndBulk
        // once for the view.
        if (bulk_.count(c.view)) l->BeginBulk();
        l->Apply(c);
      }
      break;
    case DisplayChange::TableColumns:
    case DisplayChange::TableAppend:
    case DisplayChange::TableReset:
      if (auto* table = qobject_cast<DisplayTableView*>(w)) table->Apply(c);
      break;
    default:
      break;
  }
}

void DisplayWindow::CreateView(const DisplayChange& c) {
  // A second creation under a known id is ignored: the existing widget and its state stay.
  if (views_.count(c.view)) return;
  QWidget* w = nullptr;
  // Copied for the callbacks, which run long after c is gone.
  const int32 viewId = c.view;
  switch (c.viewKind) {
    case ViewKind::TextView: {
      auto* text = new DisplayTextView(this);
      text->onName = [this, viewId](const std::string& name) {
        BMessage m(B_TEXT_LINK_CLICKED);
        m.AddInt32("view", viewId);
        m.AddString("text", name);
        Post(m);
      };
      w = text;
      break;
    }
    case ViewKind::TextControl: {
      auto* input = new DisplayInputLine(this);
      input->onEnter = [this, viewId](const QString& text, int32 seq) {
        BMessage m(B_CONTROL_INVOKED);
        m.AddInt32("view", viewId);
        m.AddString("text", text.toStdString());
        m.AddInt32("seq", seq);
        Post(m);
      };
      input->onTab = [this, viewId](const QString& text, int32 caret, bool back, int32 seq) {
        BMessage m(B_CONTROL_TAB);
        m.AddInt32("view", viewId);
        m.AddString("text", text.toStdString());
        m.AddInt32("caret", caret);
        m.AddBool("back", back);
        m.AddInt32("seq", seq);
        Post(m);
      };
      input->onPage = [this](int pages) {
        // The text view is sought at each key press, so it may be created after the input line or
        // removed before it.
        if (DisplayTextView* t = FirstTextView()) t->ScrollPage(pages);
      };
      input->onCopy = [this] {
        if (DisplayTextView* t = FirstTextView()) t->CopySelection();
      };
      w = input;
      break;
    }
    case ViewKind::ListView: {
      auto* list = new DisplayListView(this);
      list->onSelect = [this, viewId](uint32 id) {
        BMessage m(B_LIST_SELECTED);
        m.AddInt32("view", viewId);
        // Ids from 2^31 up travel as negative numbers with the same bits: 4294967295 goes out as
        // -1.
        m.AddInt32("item", static_cast<int32>(id));
        Post(m);
      };
      list->onInvoke = [this, viewId](uint32 id) {
        BMessage m(B_LIST_INVOKED);
        m.AddInt32("view", viewId);
        m.AddInt32("item", static_cast<int32>(id));
        Post(m);
      };
      list->onToolTip = [this, viewId](uint32 id) {
        BMessage m(B_LIST_TOOLTIP);
        m.AddInt32("view", viewId);
        m.AddInt32("item", static_cast<int32>(id));
        Post(m);
      };
      w = list;
      break;
    }
    case ViewKind::TableView: {
      auto* table = new DisplayTableView(this);
      table->onSort = [this, viewId](int32 column) {
        BMessage m(B_TABLE_SORT);
        m.AddInt32("view", viewId);
        m.AddInt32("column", column);
        Post(m);
      };
      table->onInvoke = [this, viewId](int32 row, int32 generation) {
        BMessage m(B_TABLE_INVOKED);
        m.AddInt32("view", viewId);
        m.AddInt32("row", row);
        m.AddInt32("generation", generation);
        Post(m);
      };
      w = table;
      break;
    }
    case ViewKind::ScrollView:
      break;  // its target's widget brings the scroll bars
    case ViewKind::Plain:
      w = new QWidget(this);
      w->setAutoFillBackground(true);
      break;
  }
  if (w) {
    w->setObjectName(QString::fromStdString(c.text));
    w->setGeometry(ToQt(c.rect));
    // A child added to a window already visible stays hidden until shown.
    w->show();
  }
  // Recorded even without a widget, so that RemoveView can follow the parent chain through a
  // scroll view. The widgets themselves are all direct children of the window; the model's nesting
  // lives in this parent id alone.
  views_[viewId] = View{c.viewKind, c.parent, w};
}

// The first in the order of views_, or null when the window has none; callers must check.
DisplayTextView* DisplayWindow::FirstTextView() const {
  for (const auto& [id, v] : views_)
    if (auto* t = qobject_cast<DisplayTextView*>(v.widget)) return t;
  return nullptr;
}

// Removes a view with its descendants. Each view's parents are followed upward until viewId is met
// or the chain ends at -1 or an unknown id: with 3 in 2 in 1, removing 1 collects all three. The
// chains must have no cycle, or the walk would not end.
void DisplayWindow::RemoveView(int32 viewId) {
  std::vector<int32> gone;
  for (auto& [id, v] : views_) {
    for (int32 p = id; p != -1;) {
      if (p == viewId) {
        gone.push_back(id);
        break;
      }
      auto it = views_.find(p);
      p = it == views_.end() ? -1 : it->second.parent;
    }
  }
  // Erasing waits until the search is over, as it would break both the iteration and the chains
  // still to be followed. Deleting one widget leaves the others alone, since they are siblings in
  // Qt; a scroll view's null is harmless to delete.
  for (int32 id : gone) {
    delete views_[id].widget;
    views_.erase(id);
  }
}

void DisplayWindow::closeEvent(QCloseEvent* event) {
  // The model decides: the window goes only once its looper really quits.
  event->ignore();
  BMessage quit(B_QUIT_REQUESTED);
  // fetch_add returns the count before this click, hence the one added: at a count of 4 the
  // message carries 5.
  quit.AddInt32("click", CloseBoxClicks().fetch_add(1) + 1);
  Post(quit);
}

void DisplayWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // An equal size is one the model set or already knows. Others are sent less one, the reverse of
  // ToQt: 640 pixels go out as 639.
  if (event->size() == modelSize_) return;
  modelSize_ = event->size();
  BMessage m(B_WINDOW_RESIZED);
  m.AddInt32("width", modelSize_.width() - 1);
  m.AddInt32("height", modelSize_.height() - 1);
  Post(m);
}

void DisplayWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Within a container the position is relative to that container, so it is not reported as the
  // window's place.
  if (embedded_) return;
  // geometry() leaves out the window frame, as setGeometry in Apply does; pos() would include it
  // and differ from modelPos_ by the frame.
  QPoint p = geometry().topLeft();
  if (p == modelPos_) return;
  modelPos_ = p;
  BMessage m(B_WINDOW_MOVED);
  m.AddInt32("x", p.x());
  m.AddInt32("y", p.y());
  Post(m);
}
