// The window of one channel: a message window with the sorted list of the
// channel's members on its right, the topic in its title, and the channel
// commands.
#pragma once

#include <string_view>
#include <vector>

#include "ui/Qelvo_MsgWin.h"
#include "ui/QvNickIndex.h"

class BListView;
class BScrollView;
class QvListItem;

class Qelvo_ChanWin : public Qelvo_MsgWin {
 public:
  Qelvo_ChanWin(BRect frame, const char* target, BLooper* server, Qelvo_Settings* settings);
  ~Qelvo_ChanWin() override;

  void MessageReceived(BMessage* message) override;
  bool QuitRequested() override;
  void FrameResized(float width, float height) override;
  void ProcessInput(char* command, char* argument) override;
  void AddLine_Message(BMessage* event) override;

  // Whether some member's nick equals nick without regard to case.
  bool FindNick(const char* nick) const;
  // Removes and deletes the first such row; false when there is none.
  bool RemoveNick(const char* nick);
  // Adds a row for nick in its sorted place; false (nothing added) when a
  // member of that nick is listed already.
  bool AddNick(const char* nick);

  BListView* MemberList() const { return memberList_; }

 private:
  void AddNames(const char* text);
  // The index after the last row from `from` on that sorts before or equal
  // to row (the rows are in order).
  int32 UpperBound(const QvListItem* row, int32 from) const;
  // Puts the names of a names-reply burst into the list in one pass.
  void FlushPendingNames();
  void DeleteMembers();

  BListView* memberList_;
  BScrollView* memberScroll_;

  // Every row by nick, beside the list: FindNick is a look-up.
  QvNickIndex nicks_;
  // A names burst not yet in the list: each row with the first eight bytes of
  // its folded nick (big-endian, for sorting), in arrival order.
  struct PendingName {
    uint64 prefix;
    QvListItem* row;
  };
  std::vector<PendingName> pendingNames_;
  std::vector<std::string_view> names_;  // of one names reply, reused
  // A reminder to ourselves is queued: the burst goes into the list once the
  // messages queued before it are done, even if nothing else follows.
  bool flushPosted_ = false;
};
