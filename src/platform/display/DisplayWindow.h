// The Qt window of one model window: builds and places a widget per view from
// the changes it is handed, and posts what the user does to the window's
// looper. It never reads a model object.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "platform/app/BMessage.h"
#include "platform/interface/DisplayChange.h"

struct LooperPort;
class DisplayListView;
class DisplayTextView;

class DisplayWindow : public QWidget {
  Q_OBJECT

 public:
  DisplayWindow(int32 id, std::shared_ptr<LooperPort> port);
  ~DisplayWindow() override;

  int32 Id() const { return id_; }
  void ApplyBatch(std::vector<DisplayChange>& batch);
  // The widget of a view (null when it has none).
  QWidget* ViewWidget(int32 viewId) const;
  // Posts to the window's looper; never waits.
  void Post(const BMessage& message);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct View {
    ViewKind kind;
    int32 parent;
    QWidget* widget;  // null for scroll views
  };
  void Apply(DisplayChange& c);
  void CreateView(const DisplayChange& c);
  void RemoveView(int32 viewId);
  void ApplyRows(DisplayChange& c);
  // The text the input line's Page and copy keys act on.
  DisplayTextView* FirstTextView() const;

  int32 id_;
  std::shared_ptr<LooperPort> port_;
  std::map<int32, View> views_;
  QSize modelSize_;   // the size the model last knew
  QPoint modelPos_;
  std::map<int32, bool> bulk_;  // lists rebuilt once at the end of this batch
  std::map<int32, bool> scroll_;  // text views to scroll to the end after it
};
