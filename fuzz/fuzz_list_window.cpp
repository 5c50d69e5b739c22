// Server lines of any bytes, parsed as the reader does and handed to the
// channel list window, the first byte choosing a sort column and order: no
// crash, every cell shown is safe text within its bound, the rows stay in
// the chosen order, and every well-formed 322 of a listing is a row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/IrcMessage.h"
#include "core/ParseServerLine.h"
#include "core/SafeText.h"
#include "platform/interface/BTableView.h"
#include "ui/Qelvo_ListWin.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// The window posts its requests here; nobody reads them.
BLooper* Sink() {
  static BLooper* sink = new BLooper("sink");
  return sink;
}

int64_t Number(const std::string& cell) {
  if (cell.empty() || cell[0] < '0' || cell[0] > '9') return -1;
  int64_t v = 0;
  for (char c : cell) {
    if (c < '0' || c > '9') break;
    if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

int Compare(const std::string& a, const std::string& b, bool number) {
  if (number) {
    const int64_t x = Number(a), y = Number(b);
    return x < y ? -1 : x > y;
  }
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto* window = new Qelvo_ListWin(BRect(50, 50, 650, 450), Sink());
  BTableView* table = window->Table();
  const int32 column = data[0] % 4 - 1;  // -1: in the order they came
  const bool descending = data[0] & 4;
  window->Lock();
  if (column >= 0) table->SortBy(column, descending);
  window->Unlock();

  // One server line per input line, each cut to the reader's 4095 bytes.
  int64_t rows = 0;  // the well-formed 322s of the listing under way
  bool ended = true;
  size_t start = 1;
  while (start <= size) {
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data + start, '\n', size - start));
    size_t length = (end ? static_cast<size_t>(end - data) : size) - start;
    char line[4096];
    size_t n = length < 4095 ? length : 4095;
    memcpy(line, data + start, n);
    line[n] = '\0';
    const std::optional<IrcMessage> parsed = ParseIrcMessage(line);
    BMessage event = ParseServerLine(line);
    event.what = QeRC;
    window->Lock();
    window->MessageReceived(&event);
    window->Unlock();
    if (parsed && parsed->command == "321") rows = 0, ended = false;
    if (parsed && parsed->command == "322" && parsed->params.size() >= 3) {
      if (ended) rows = 0, ended = false;
      ++rows;
    }
    if (parsed && parsed->command == "323") ended = true;
    if (!end) break;
    start = static_cast<size_t>(end - data) + 1;
  }

  // Any other message ends the batch under way.
  BMessage done(QvFourCC("QvZZ"));
  window->Lock();
  window->MessageReceived(&done);
  Require(table->CountRows() == rows);
  for (int32 r = 0; r < table->CountRows(); ++r) {
    const size_t bounds[] = {QV_TARGET_BYTES - 1, 16, Qelvo_ListWin::kTopicBytes};
    for (int32 c = 0; c < 3; ++c) {
      const std::string& cell = table->CellAt(r, c);
      Require(cell.size() <= bounds[c]);
      Require(SafeText(cell.c_str()) == cell);
    }
    if (column >= 0 && r > 0) {
      const int order = Compare(table->CellAt(r - 1, column), table->CellAt(r, column), column == 1);
      Require(descending ? order >= 0 : order <= 0);
    }
  }
  window->Quit();  // never shown: deleted at once
  return 0;
}
