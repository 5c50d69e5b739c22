// Helpers of the window tests: the stand-in server window run for them
// (RunningStandIn, support/StandInWindows.h), event builders, and ways to drive a window
// from the test thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/ConvertToRuns.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "platform/app/BLooper.h"
#include "platform/app/BMessage.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/kernel/kernel.h"
#include "router/QvRoutedWindow.h"
#include "support/Fixtures.h"
#include "support/ShownLine.h"
#include "support/StandInWindows.h"

namespace qvtest {

// An event as the reader builds it from a server line.
inline BMessage FromServer(const char* line) {
  std::string copy(line);
  return ParseServerLine(copy.data());
}

// An event with the given fields; null fields are left out.
inline BMessage Event(int32 type, const char* sender, const char* receiver, const char* msg) {
  BMessage event(QeRC);
  event.AddInt32(QELVO_TYPE, type);
  QvAddString(&event, QELVO_SENDER, sender);
  QvAddString(&event, QELVO_RECEIVER, receiver);
  QvAddString(&event, QELVO_MSG, msg);
  return event;
}

// The plain text a line of markup shows.
inline std::string PlainText(const std::string& markup) {
  auto styled = std::make_unique<StyledText>();
  ConvertToRuns(markup.c_str(), styled.get());
  return std::string(styled->text, styled->length);
}

// A line as a text view shows it: its text and the style of every byte.
// Equal to a line of markup when the markup, added as a window adds a line,
// shows the same; printed with a mark {bold italic size colour} where each
// style starts.
struct ShownLine {
  std::string text;   // plain, without the line feed
  std::string shown;  // text with the style marks
  bool operator==(const std::string& markup) const;
  bool operator==(const char* markup) const { return *this == std::string(markup ? markup : ""); }
  bool operator==(const ShownLine& other) const { return shown == other.shown; }
  // True when the line begins as the markup shows.
  bool StartsAs(const std::string& markup) const;
};
inline void PrintTo(const ShownLine& line, std::ostream* out) { *out << '"' << line.shown << '"'; }
inline std::ostream& operator<<(std::ostream& out, const ShownLine& line) { return out << line.shown; }

// Bytes [from, to) of a view's text (the model keeps it: headless) as shown.
inline ShownLine ShownRange(const BTextView* view, int32 from, int32 to) {
  ShownLine line;
  line.text.assign(view->Text() + from, static_cast<size_t>(to - from));
  auto mark = [&](const text_run& r) {
    char m[64];
    snprintf(m, sizeof m, "{%s%s%g #%02x%02x%02x}", r.font.IsBold() ? "bold " : "",
             r.font.Shear() != 90.0f ? "italic " : "", r.font.Size(), r.color.red, r.color.green, r.color.blue);
    line.shown += m;
  };
  if (from < to) mark(view->StyleAt(from));
  int32 at = from;
  for (int32 i = 0; i < view->CountRuns(); ++i) {
    const text_run& r = view->RunAt(i);
    if (r.offset <= from || r.offset >= to) continue;
    line.shown.append(view->Text() + at, static_cast<size_t>(r.offset - at));
    mark(r);
    at = r.offset;
  }
  line.shown.append(view->Text() + at, static_cast<size_t>(to - at));
  return line;
}

// The last line of a view's text; empty when it has none.
inline ShownLine LastShownLine(const BTextView* view) {
  int32 end = view->TextLength();
  const char* text = view->Text();
  if (end > 0 && text[end - 1] == '\n') --end;
  int32 start = end;
  while (start > 0 && text[start - 1] != '\n') --start;
  return ShownRange(view, start, end);
}

// A line of markup as a conversation window shows it.
inline ShownLine ShownMarkup(const std::string& markup) {
  auto styled = std::make_unique<StyledText>();
  ConvertToRuns(markup.c_str(), styled.get());
  BTextView view(BRect(0, 0, 10, 10), "shown", BRect(0, 0, 10, 10), 0, 0);
  view.SetStylable(true);
  view.Insert(0, styled->text, styled->length, &styled->runs);
  return ShownRange(&view, 0, view.TextLength());
}

inline bool ShownLine::operator==(const std::string& markup) const { return shown == ShownMarkup(markup).shown; }
inline bool ShownLine::StartsAs(const std::string& markup) const {
  return shown.rfind(ShownMarkup(markup).shown, 0) == 0;
}

// What Enter in the input line posts: the display sets the typed text, then
// the control's message runs on the window's thread.
inline BMessage TypedLine(BTextControl* input, const std::string& text) {
  BMessage typed(B_CONTROL_INVOKED);
  typed.AddInt32("view", input->ViewId());
  typed.AddString("text", text);
  return typed;
}

// Ends a window: from the test thread with the lock held, as the router does.
template <class W>
void EndWindow(W* window) {
  if (!window) return;
  window->Lock();
  window->Quit();
}

template <class W>
struct WindowDeleter {
  void operator()(W* window) const { EndWindow(window); }
};
template <class W>
using WindowPtr = std::unique_ptr<W, WindowDeleter<W>>;

// True when text is well-formed UTF-8 (no character cut off).
inline bool IsWholeUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace qvtest
