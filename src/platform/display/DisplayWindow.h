// The Qt window of one model window: builds and places a widget per view from
// the changes it is handed, and posts what the user does to the window's
// looper. It never reads a model object.
#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>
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

  // Tells the model whether the user works in this window, when that changed.
  void SetActive(bool active);
  // The activity mark the model last set (activity_mark).
  int32 Mark() const { return mark_; }
  // How often the model asked for the user's attention.
  int32 AttentionAsked() const { return attention_; }
  // Whether the model shows the window (its widget may sit in a container).
  bool IsShown() const { return shown_; }
  // Kept inside a container: the container places and sizes it.
  void SetEmbedded(bool embedded) { embedded_ = embedded; }
  bool IsEmbedded() const { return embedded_; }
  // The application's icon, with a dot for a mark other than none.
  static QIcon MarkedIcon(int32 mark);

  // Asked by the window's keys: go to the window at a place in the opening
  // order (0..8), or one step (-1, +1) from this one.
  std::function<void(DisplayWindow*, int32 place)> onGoTo;
  std::function<void(DisplayWindow*, int32 step)> onStep;
  // The model asks to bring the window before the user.
  std::function<void(DisplayWindow*)> onActivate;
  // The mark or whether it is shown changed.
  std::function<void(DisplayWindow*)> onMarkOrShown;

 protected:
  void changeEvent(QEvent* event) override;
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
  int32 mark_ = 0;
  int32 attention_ = 0;
  bool shown_ = false;
  bool embedded_ = false;
  int active_ = -1;  // as last told the model; -1 never told
};
