// A line as a conversation window's text view shows it, to compare with
// the markup the window was given.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "platform/interface/BTextView.h"
#include "core/ServerFeatures.h"
#include "ui/ConvertToRuns.h"
#include "ui/LineDecor.h"

namespace qvtest {

// A line as a text view shows it: its text and the style of every byte.
// Equal to a line of markup when the markup, added as a window adds a line,
// shows the same; printed with a mark {bold italic size colour} where the
// printed style changes ("link1" an address, "link2" a name; "nickN" a
// nick's colour, only when asked for).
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

// Bytes [from, to) of a view's text (the model keeps it: headless) as shown;
// nicks: the marks say the nick colours too.
inline ShownLine ShownRange(const BTextView* view, int32 from, int32 to, bool nicks = false) {
  ShownLine line;
  line.text.assign(view->Text() + from, static_cast<size_t>(to - from));
  std::string last;
  auto mark = [&](const text_run& r) {
    char m[112];
    char nick[16] = "";
    if (nicks && r.nick != 0) snprintf(nick, sizeof nick, "nick%d ", r.nick);
    snprintf(m, sizeof m, "{%s%s%s%s%s%s%s%g #%02x%02x%02x", nick,
             r.link == 1 ? "link1 " : r.link == 2 ? "link2 " : "", r.font.IsBold() ? "bold " : "",
             r.font.Shear() != 90.0f ? "italic " : "", r.underline ? "under " : "", r.strike ? "strike " : "",
             r.mono ? "mono " : "", r.font.Size(), r.color.red, r.color.green, r.color.blue);
    std::string printed = m;
    if (r.painted) {
      snprintf(m, sizeof m, " on #%02x%02x%02x", r.background.red, r.background.green, r.background.blue);
      printed += m;
    }
    printed += "}";
    if (printed == last) return;
    line.shown += printed;
    last = std::move(printed);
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
inline ShownLine LastShownLine(const BTextView* view, bool nicks = false) {
  int32 end = view->TextLength();
  const char* text = view->Text();
  if (end > 0 && text[end - 1] == '\n') --end;
  int32 start = end;
  while (start > 0 && text[start - 1] != '\n') --start;
  return ShownRange(view, start, end, nicks);
}

// A line shown with its nick colours (ShownRange with nicks), each colour
// as {index} before the nick and {} after it; other styles left out.
inline std::string NickMarked(const ShownLine& line) {
  const std::string& shown = line.shown;
  std::string out;
  bool inNick = false;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '{') {
      out += shown[i];
      continue;
    }
    const size_t end = shown.find('}', i);
    const std::string mark = shown.substr(i + 1, end - i - 1);
    i = end;
    if (mark.rfind("nick", 0) == 0) {
      out += "{" + mark.substr(4, mark.find(' ') - 4) + "}";
      inNick = true;
    } else if (inNick) {
      out += "{}";
      inNick = false;
    }
  }
  return out;
}
inline std::string NickMarked(const BTextView* view) { return NickMarked(LastShownLine(view, true)); }

// Every line of a view so, each ended by a line feed.
inline std::string NickMarkedLines(const BTextView* view) {
  std::string out;
  const char* text = view->Text();
  for (int32 start = 0, end = 0; start < view->TextLength(); start = end + 1) {
    end = start;
    while (end < view->TextLength() && text[end] != '\n') ++end;
    out += NickMarked(ShownRange(view, start, end, true)) + "\n";
  }
  return out;
}

// A line of markup as a conversation window shows it, its links marked as
// with the default channel types; mention: drawn as a mention.
inline ShownLine ShownMarkup(const std::string& markup, bool mention = false) {
  auto styled = std::make_unique<StyledText>();
  ConvertToRuns(markup.c_str(), styled.get());
  DecorateLine(styled.get(), ServerFeatures().chanTypes, mention);
  BTextView view(BRect(0, 0, 10, 10), "shown", BRect(0, 0, 10, 10), 0, 0);
  view.SetStylable(true);
  view.Insert(0, styled->text, styled->length, &styled->runs);
  return ShownRange(&view, 0, view.TextLength());
}

inline bool ShownLine::operator==(const std::string& markup) const { return shown == ShownMarkup(markup).shown; }
inline bool ShownLine::StartsAs(const std::string& markup) const {
  return shown.rfind(ShownMarkup(markup).shown, 0) == 0;
}

}  // namespace qvtest
