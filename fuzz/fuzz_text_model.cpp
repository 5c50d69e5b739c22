// Any bytes as a run of edits on a text model: inserts anywhere with a
// colour out of 65 536, line limits set and lifted, the text set anew.
// Against a plain model of the bytes and their colours, the model keeps the
// same text, length and line count; its runs start at 0, rise strictly,
// never repeat the style before them, and give every byte its colour.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/interface/BTextView.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

rgb_color Colour(uint16_t c) { return {uint8(c), uint8(c >> 8), 7, 255}; }

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  BTextView view(BRect(0, 0, 10, 10), "t", BRect(0, 0, 10, 10), 0, 0);
  view.SetStylable(true);
  std::string want;
  std::vector<uint16_t> colour;  // of every byte of want
  int32 limit = 0;
  int steps = 0;
  while (in.More() && steps++ < 4000) {
    const uint8_t op = in.Byte();
    if (op % 16 == 0) {
      limit = in.Byte() % 9;  // 0: no limit
      view.SetMaxLines(limit);
    } else if (op % 16 == 1) {
      const uint16_t c = static_cast<uint16_t>(in.Byte() | in.Byte() << 8);
      text_run_array runs;
      runs.count = 1;
      runs.runs[0].color = Colour(c);
      view.SetText("set\n", 4, &runs);
      want = "set\n";
      colour.assign(4, c);
    } else {
      const size_t length = 1 + in.Byte() % 12;
      const uint16_t c = static_cast<uint16_t>(in.Byte() | in.Byte() << 8);
      const size_t pick = static_cast<size_t>(in.Byte() | in.Byte() << 8);
      std::string text;
      for (size_t k = 0; k < length; ++k) {
        const uint8_t b = in.Byte();
        text += b % 5 == 0 ? '\n' : static_cast<char>('a' + b % 26);
      }
      // Most go at the end, as a log grows; some anywhere.
      const size_t at = op % 4 == 0 ? pick % (want.size() + 1) : want.size();
      text_run_array runs;
      runs.count = 1;
      runs.runs[0].color = Colour(c);
      view.Insert(static_cast<int32>(at), text.data(), static_cast<int32>(text.size()), &runs);
      want.insert(at, text);
      colour.insert(colour.begin() + static_cast<std::ptrdiff_t>(at), text.size(), c);
    }
    while (limit > 0 && std::count(want.begin(), want.end(), '\n') > limit) {
      const size_t cut = want.find('\n') + 1;
      want.erase(0, cut);
      colour.erase(colour.begin(), colour.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    Check(want == view.Text());
    Check(view.TextLength() == static_cast<int32>(want.size()));
    Check(view.CountLines() == std::count(want.begin(), want.end(), '\n'));
    if (want.empty()) continue;
    Check(view.CountRuns() > 0 && view.RunAt(0).offset == 0);
    for (int32 i = 1; i < view.CountRuns(); ++i) {
      Check(view.RunAt(i - 1).offset < view.RunAt(i).offset);
      Check(!view.RunAt(i - 1).DrawsLike(view.RunAt(i)));
    }
    // Every byte's colour now and then: enough to see styles forgotten too early.
    if (steps % 64 == 0 || !in.More())
      for (size_t i = 0; i < want.size(); ++i) Check(view.StyleAt(static_cast<int32>(i)).color == Colour(colour[i]));
  }
  return 0;
}
