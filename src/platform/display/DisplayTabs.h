// The one main window of the tabs layout: a tree of the windows on the left
// (the first window, under it all that open later, each with its activity
// mark) and the selected window's widget on the right. The windows' models
// are the same as in separate windows; only where their widgets sit changes.
#pragma once

#include <QMainWindow>
#include <map>

class DisplayWindow;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class DisplayTabs : public QMainWindow {
  Q_OBJECT

 public:
  DisplayTabs();
  ~DisplayTabs() override;

  // Takes a new window's widget in, before its first changes are applied.
  void Adopt(DisplayWindow* window);
  // The window is gone: its entry and page go too.
  void Drop(DisplayWindow* window);
  // Its title, mark or shown state changed.
  void Update(DisplayWindow* window);
  // Shows the window's page, selected in the tree.
  void Select(DisplayWindow* window);
  DisplayWindow* Current() const;
  QTreeWidget* Tree() const { return tree_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Selected(QTreeWidgetItem* item);
  void TellActive();
  void UpdateOwnLook();
  DisplayWindow* WindowOf(QTreeWidgetItem* item) const;
  DisplayWindow* Neighbour(QTreeWidgetItem* item) const;

  QTreeWidget* tree_;
  QStackedWidget* stack_;
  std::map<DisplayWindow*, QTreeWidgetItem*> items_;
  QTreeWidgetItem* root_ = nullptr;  // the first window's entry
  bool placed_ = false;
};
