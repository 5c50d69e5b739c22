// Server lines of any bytes, parsed as the reader does and shown by a query
// window and a channel window (formats, member list, topic, renames): no
// crash, no access outside a buffer, the member list stays sorted by rank
// and nick, and every row is found by its nick.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ParseServerLine.h"
#include "platform/interface/BListView.h"
#include "ui/QvListItem.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/Qelvo_MsgWin.h"

namespace {

// The windows post their requests here; nobody reads them.
BLooper* Sink() {
  static BLooper* sink = new BLooper("sink");
  return sink;
}

void Show(Qelvo_MsgWin* window, char* line) {
  BMessage event = ParseServerLine(line);
  if (event.what == QeAR) event.what = QeRC;  // CTCP and PING shown as events too
  window->Lock();
  window->AddLine_Message(&event);
  window->Unlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* query = new Qelvo_MsgWin(BRect(50, 50, 400, 300), "bob", Sink(), nullptr);
  auto* channel = new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#lobby", Sink(), nullptr);

  // One server line per input line, each cut to the reader's 4095 bytes.
  size_t start = 0;
  while (start <= size) {
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data + start, '\n', size - start));
    size_t length = (end ? static_cast<size_t>(end - data) : size) - start;
    char line[4096];
    size_t n = length < 4095 ? length : 4095;
    memcpy(line, data + start, n);
    line[n] = '\0';
    char copy[4096];
    memcpy(copy, line, n + 1);
    Show(query, line);
    Show(channel, copy);
    if (!end) break;
    start = static_cast<size_t>(end - data) + 1;
  }

  // A message that is not a names reply ends any burst; then check order.
  BMessage done(QeRC);
  channel->Lock();
  channel->AddLine_Message(&done);
  BListView* members = static_cast<BListView*>(channel->FindView("CHANWIN:USERS"));
  for (int32 i = 1; members && i < members->CountItems(); ++i) {
    const BListItem* a = members->ItemAt(i - 1);
    const BListItem* b = members->ItemAt(i);
    if (compareItems(&a, &b) > 0) __builtin_trap();
  }
  for (int32 i = 0; members && i < members->CountItems(); ++i) {
    auto* row = static_cast<QvListItem*>(members->ItemAt(i));
    if (channel->FindMember(row->Nick()) != row) __builtin_trap();
  }
  channel->Quit();  // never shown: deleted at once
  query->Lock();
  query->Quit();
  return 0;
}
