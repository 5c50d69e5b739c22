/*
 * Puts many windows' widgets into one main window: each has an entry in the tree and a page in the
 * stack, paired through items_. Select moves the tree's current item; the signal that follows runs
 * Selected, which turns the stack to the page, tells the windows which one is active and renews
 * the title and icon. Adopt must come first, since Update, Select and Drop do nothing for a window
 * not in items_. The windows are borrowed: Drop and the destructor unparent them and never delete
 * them.
 */
#include "platform/display/DisplayTabs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>

#include "platform/display/DisplayWindow.h"

namespace {
constexpr int kTreeWidth = 180;
constexpr int kIdRole = Qt::UserRole;
}  // namespace

DisplayTabs::DisplayTabs() : tree_(new QTreeWidget), stack_(new QStackedWidget) {
  setObjectName("tabs");
  tree_->setObjectName("windowTree");
  stack_->setObjectName("conversation");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* split = new QSplitter;
  split->addWidget(tree_);
  split->addWidget(stack_);
  split->setStretchFactor(1, 1);
  split->setSizes({kTreeWidth, 720});
  setCentralWidget(split);
  setWindowIcon(DisplayWindow::MarkedIcon(0));
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { Selected(item); });
  // Closing an entry is its window's close box.
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    DisplayWindow* w = WindowOf(tree_->itemAt(at));
    if (!w) return;
    QMenu menu;
    QAction* close = menu.addAction(tr("Close"));
    // The menu runs its own event loop, in which the window may be dropped, so its pointer is
    // looked up again before it is used.
    if (menu.exec(tree_->viewport()->mapToGlobal(at)) == close && items_.count(w)) w->close();
  });
}

DisplayTabs::~DisplayTabs() {
  // The host deletes the windows; they leave the stack first.
  for (auto& [w, item] : items_) {
    stack_->removeWidget(w);
    w->setParent(nullptr);
  }
}

DisplayWindow* DisplayTabs::WindowOf(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  for (auto& [w, i] : items_)
    if (i == item) return w;
  return nullptr;
}

// The shown window whose entry is nearest above item, else below it, else any.
DisplayWindow* DisplayTabs::Neighbour(QTreeWidgetItem* item) const {
  for (QTreeWidgetItem* i = tree_->itemAbove(item); i; i = tree_->itemAbove(i))
    if (DisplayWindow* w = WindowOf(i); w && w->IsShown()) return w;
  for (QTreeWidgetItem* i = tree_->itemBelow(item); i; i = tree_->itemBelow(i))
    if (DisplayWindow* w = WindowOf(i); w && w->IsShown()) return w;
  for (auto& [w, i] : items_)
    if (i != item && w->IsShown()) return w;
  return nullptr;
}

DisplayWindow* DisplayTabs::Current() const { return qobject_cast<DisplayWindow*>(stack_->currentWidget()); }

// The first window taken in becomes the root, later ones its children. Its entry stays hidden
// until Update finds the window shown.
void DisplayTabs::Adopt(DisplayWindow* window) {
  window->SetEmbedded(true);
  stack_->addWidget(window);
  auto* item = new QTreeWidgetItem;
  item->setData(0, kIdRole, window->Id());
  item->setHidden(true);
  if (!root_) {
    root_ = item;
    tree_->addTopLevelItem(item);
  } else {
    root_->addChild(item);
    root_->setExpanded(true);
  }
  items_[window] = item;
  connect(window, &QWidget::windowTitleChanged, this, [this, window] { Update(window); });
}

void DisplayTabs::Drop(DisplayWindow* window) {
  auto it = items_.find(window);
  if (it == items_.end()) return;
  QTreeWidgetItem* item = it->second;
  // Out of the map first: selection signals raised while the entry goes then find no window for
  // it, and Selected returns.
  items_.erase(it);
  disconnect(window, nullptr, this, nullptr);
  // Asked before the page leaves, as the stack then picks another page by itself, and while the
  // entry still has neighbours in the tree.
  const bool wasCurrent = Current() == window;
  DisplayWindow* next = wasCurrent ? Neighbour(item) : nullptr;
  stack_->removeWidget(window);
  window->setParent(nullptr);
  if (item == root_) {
    // The others stay, at the top of the tree.
    for (QTreeWidgetItem* child : root_->takeChildren()) tree_->addTopLevelItem(child);
    root_ = nullptr;
  }
  delete item;
  if (next) Select(next);
  UpdateOwnLook();
}

void DisplayTabs::Update(DisplayWindow* window) {
  auto it = items_.find(window);
  if (it == items_.end()) return;
  QTreeWidgetItem* item = it->second;
  item->setText(0, window->windowTitle());
  item->setIcon(0, DisplayWindow::MarkedIcon(window->Mark()));
  // Found before the entry is hidden, because the walk up and down the tree goes by visible
  // entries.
  DisplayWindow* next = !window->IsShown() && Current() == window ? Neighbour(item) : nullptr;
  item->setHidden(!window->IsShown());
  if (window->IsShown() && !Current()) Select(window);
  if (next) Select(next);
  if (window->IsShown() && !isVisible()) {
    if (!placed_) {
      // Sized at the first showing only. A page 800 wide gives 980, one 600 wide gives the minimum
      // of 900.
      placed_ = true;
      QRect g = window->geometry();
      resize(std::max(g.width() + kTreeWidth, 900), std::max(g.height(), 600));
    }
    show();
  }
  UpdateOwnLook();
}

void DisplayTabs::Select(DisplayWindow* window) {
  auto it = items_.find(window);
  if (it == items_.end()) return;
  // Setting the item that is already current sends no signal, so then the page is turned directly.
  if (tree_->currentItem() != it->second) {
    tree_->setCurrentItem(it->second);
  } else {
    Selected(it->second);
  }
}

void DisplayTabs::Selected(QTreeWidgetItem* item) {
  DisplayWindow* w = WindowOf(item);
  if (!w) return;
  stack_->setCurrentWidget(w);
  TellActive();
  UpdateOwnLook();
}

void DisplayTabs::TellActive() {
  DisplayWindow* current = Current();
  const bool active = isActiveWindow();
  for (auto& [w, item] : items_) w->SetActive(active && w == current);
}

void DisplayTabs::UpdateOwnLook() {
  DisplayWindow* current = Current();
  setWindowTitle(current ? current->windowTitle() : QString());
  int32 mark = 0;
  // Other windows with marks 1 and 3 give the icon mark 3; the current one does not count.
  for (auto& [w, item] : items_)
    if (w != current && w->IsShown()) mark = std::max(mark, w->Mark());
  setWindowIcon(DisplayWindow::MarkedIcon(mark));
}

void DisplayTabs::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) TellActive();
}

void DisplayTabs::closeEvent(QCloseEvent* event) {
  // The first window (the server's) decides, as its own close box would.
  event->ignore();
  if (DisplayWindow* w = WindowOf(root_)) {
    w->close();
  } else if (DisplayWindow* current = Current()) {
    current->close();
  }
}
