// A full window of scrollback on the Qt display (offscreen unless
// QT_QPA_PLATFORM says otherwise), scrolled from its top to its bottom with
// Page Down: each frame is the key press and the repaint it causes, timed
// one by one. The lines look like a channel's: a bold coloured nick, a tab,
// the text, every seventh line long enough to wrap.
//
//   bench_scroll_display [lines]      (default 10000, the default scrollback)
//
// Figures go to stderr as "scroll: key value" lines (aim: frame_max_ms at
// most 16).
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "platform/display/DisplayTextView.h"

namespace {

using namespace bench;

text_run Run(int32 offset, bool bold, rgb_color color) {
  text_run r;
  r.offset = offset;
  r.font = BFont(bold, 12.0f);
  r.color = color;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram("scroll", 120);
  const int lines = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  DisplayTextView view(nullptr);
  view.resize(600, 400);
  view.SetMaxLines(lines);
  view.SetTabWidth(90);
  view.show();
  // Drawn only once the window is exposed: until then a repaint draws nothing.
  for (int i = 0; i < 1000 && !(view.windowHandle() && view.windowHandle()->isExposed()); ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);

  const rgb_color nicks[] = {{200, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 200, 255}, {128, 0, 128, 255}};
  const rgb_color black = {0, 0, 0, 255};
  const std::string filler = " and the quick brown fox jumps over the lazy dog";
  // In batches as the display takes them.
  const int64_t startFill = NowNs();
  for (int from = 0; from < lines; from += 1500) {
    std::string text;
    std::vector<text_run> runs;
    for (int i = from; i < std::min(lines, from + 1500); ++i) {
      const std::string nick = "<nick" + std::to_string(i % 37) + ">";
      runs.push_back(Run(static_cast<int32>(text.size()), true, nicks[i % 4]));
      text += nick;
      runs.push_back(Run(static_cast<int32>(text.size()), false, black));
      text += "\tline " + std::to_string(i) + " of the scrollback";
      for (int k = 0; k < (i % 7 == 0 ? 6 : 1); ++k) text += filler;
      text += '\n';
    }
    view.Append(text, runs);
  }
  view.ScrollToEnd();
  view.repaint();
  const int64_t filled = NowNs() - startFill;

  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(0);
  view.repaint();
  std::vector<int64_t> frames;
  const long rssBefore = StatusKiB("VmRSS:");
  const int64_t start = NowNs();
  while (bar->value() < bar->maximum() && frames.size() < size_t(lines)) {
    const int64_t t0 = NowNs();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(&view, &release);
    view.repaint();
    frames.push_back(NowNs() - t0);
  }
  const int64_t total = NowNs() - start;
  const bool reached = bar->value() == bar->maximum();

  std::vector<int64_t> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  const auto at = [&](double q) { return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))]; };
  Figure("lines", "%d  (kept: %d)", lines, view.BlockCount() - 1);
  Figure("fill_ms", "%.1f", Ms(filled));
  Figure("frames", "%zu  (Page Down from the top to the bottom)", frames.size());
  Figure("frame_max_ms", "%.2f  (aim: at most 16)", sorted.empty() ? 0.0 : Ms(sorted.back()));
  Figure("frame_median_ms", "%.2f", Ms(at(0.5)));
  Figure("frame_p99_ms", "%.2f", Ms(at(0.99)));
  Figure("scroll_total_ms", "%.1f", Ms(total));
  Figure("rss_kib", "%ld before, %ld after the scroll", rssBefore, StatusKiB("VmRSS:"));
  Figure("reached_bottom", "%s", reached ? "yes" : "NO");
  fprintf(stderr, "scroll: %s\n", reached ? "OK" : "FAILED");
  return reached ? 0 : 1;
}
