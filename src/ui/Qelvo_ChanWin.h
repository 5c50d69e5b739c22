// The window of one channel: a message window with the list of the
// channel's members on its right (by rank, then nick), the topic in its
// title, and the channel commands.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/NamesReply.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/QvListItem.h"
#include "ui/QvNickIndex.h"

class BListView;
class BScrollView;

// The link is gone: the member list empties until the next link's names.
inline constexpr uint32 QELVO_MEMBERS_GONE = QvFourCC("QvMG");

class Qelvo_ChanWin : public Qelvo_MsgWin {
 public:
  Qelvo_ChanWin(BRect frame, const char* target, BLooper* server, Qelvo_Settings* settings);
  ~Qelvo_ChanWin() override;

  void MessageReceived(BMessage* message) override;
  bool QuitRequested() override;
  void FrameResized(float width, float height) override;
  void ProcessInput(char* command, char* argument) override;
  void AddLine_Message(BMessage* event) override;

  // Whether some member's nick equals nick, folded as the server folds nicks.
  bool FindNick(const char* nick) const;
  // That member's row, or null.
  QvListItem* FindMember(const char* nick) const;
  // Removes and deletes the first such row; false when there is none.
  bool RemoveNick(const char* nick);
  // Adds a row for nick in its sorted place; false (nothing added) when a
  // member of that nick is listed already.
  bool AddNick(const char* nick);

  BListView* MemberList() const { return memberList_; }
  // Whether our own nick was kicked from the channel and has not joined again.
  bool Kicked() const { return kicked_; }

 protected:
  void FeaturesChanged(const ServerFeatures& before) override;
  // The members, with when each last spoke here.
  void CompletionNicks(std::vector<CompletionNick>* out) const override;

 private:
  void AddNames(const char* text);
  // A new row for nick, not yet listed.
  QvListItem* NewRow(const char* nick, QvUserMode mode) const;
  // Lists row in its sorted place and indexes it.
  void Insert(QvListItem* row);
  // Where row is in the list, -1 when it is not.
  int32 IndexOfRow(const QvListItem* row) const;
  // Gives row other ranks and moves it to where they sort.
  void SetRanks(QvListItem* row, QvUserMode mode);
  void Rename(QvListItem* row, const char* nick);
  // Has row drawn anew (its tooltip or dimming changed).
  void Redraw(QvListItem* row);
  // Takes row out of the list and puts it back where it sorts now, keeping
  // its selection; with the window locked.
  void Replace(QvListItem* row, int32 index);
  QvUserMode ModeOfSymbols(std::string_view symbols) const;
  char SymbolOf(QvUserMode mode) const;
  void NoteJoin(const BMessage* event, const QvEventFields& e);
  void ApplyModes(const char* text);
  // AWAY, ACCOUNT, CHGHOST, SETNAME of a member; true when one was handled.
  void NoteMemberNews(const QvEventFields& e);
  // The index after the last row from `from` on that sorts before or equal
  // to row (the rows are in order).
  int32 UpperBound(const QvListItem* row, int32 from) const;
  // Puts the names of a names-reply burst into the list in one pass.
  void FlushPendingNames();
  // Orders the burst as the list orders its rows.
  void SortPending();
  void DeleteMembers();
  // A 333 (who set the topic, when) or 331 (no topic) of this channel:
  // noted and shown; false for any other line.
  bool NoteTopicReply(const QvEventFields& e);
  // "/topic" alone: the topic as last heard, and who set it when known.
  void ShowTopic();
  // sender spoke (a message, action or notice): first for Tab.
  void NoteSpoke(const char* sender);

  BListView* memberList_;
  BScrollView* memberScroll_;

  // Every row by nick, beside the list: FindNick is a look-up.
  QvNickIndex nicks_;
  // A names burst not yet in the list: each row with the first eight bytes of
  // its folded nick (big-endian, for sorting), in arrival order.
  struct PendingName {
    int32 rank;
    uint64 prefix;
    QvListItem* row;
  };
  std::vector<PendingName> pendingNames_;
  std::vector<NamesEntry> names_;  // of one names reply, reused
  std::vector<uint32> nameHashes_;  // of names_' nicks in the index
  // A reminder to ourselves is queued: the burst goes into the list once the
  // messages queued before it are done, even if nothing else follows.
  bool flushPosted_ = false;
  bool kicked_ = false;
  // The topic as last heard (332, TOPIC), who set it and when (seconds
  // since the epoch; 0 unknown).
  std::string topic_;
  std::string topicBy_;
  int64 topicAt_ = 0;
  // When each member last spoke, by row (counted up, 0: never).
  std::unordered_map<const QvListItem*, uint64> spoke_;
  uint64 spokes_ = 0;
};
