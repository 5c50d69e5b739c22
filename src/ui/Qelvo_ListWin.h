// The window of the server's channel listing (LIST): one per server, opened
// by the router for the first reply and reused for the next listing. Its
// rows are the channels with their user counts and topics, sortable by a
// click on a column's title; a double click joins the channel. The replies
// arrive one message each and go into the table a batch at a time: what was
// queued when the window got to them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/ServerFeatures.h"
#include "platform/app/BMessenger.h"
#include "router/QvRoutedWindow.h"

class BLooper;
class BTableView;
struct StyledText;

class Qelvo_ListWin : public QvRoutedWindow {
 public:
  // At most this many rows are kept; the rest are counted.
  static constexpr int32 kMaxRows = 200000;
  // A topic is cut to this many bytes, between characters.
  static constexpr size_t kTopicBytes = 400;
  // A batch goes into the table at this many rows even while more are queued.
  static constexpr size_t kBatchRows = 4096;
  // Its target, which no name from the network can equal (names are cut
  // at '!').
  static constexpr const char* kTarget = "list!";

  Qelvo_ListWin(BRect frame, BLooper* server);
  ~Qelvo_ListWin() override;

  void MessageReceived(BMessage* message) override;
  bool QuitRequested() override;
  char* GetTarget() override { return target_; }

  BTableView* Table() const { return table_; }
  // Until the end of the listing (323).
  bool IsListing() const { return listing_; }
  // Rows the listing had past kMaxRows.
  int64 Dropped() const { return dropped_; }

 private:
  // :srv 321 me Channel :Users Name, :srv 322 me #chan 12 :topic,
  // :srv 323 me :End of /LIST
  void TakeReply(BMessage* event);
  void StartAnew();
  void Flush();
  void ShowTitle();
  void JoinRow(int32 row);

  char target_[QV_TARGET_BYTES];
  BTableView* table_;
  BLooper* server_;
  BMessenger serverLink_;  // to server_, safe once it has gone
  ServerFeatures features_;
  std::vector<std::vector<std::string>> pending_;
  bool flushPosted_ = false;
  bool listing_ = false;
  bool ended_ = true;  // the last listing ended: the next row starts a new one
  int64 dropped_ = 0;
  StyledText* styled_;  // reused for each topic
};
