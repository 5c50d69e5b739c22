#include "ui/ConvertToRuns.h"

#include <cctype>
#include <charconv>
#include <cstddef>

#include "core/SafeText.h"
#include "core/WireFormat.h"
#include "platform/interface/BFont.h"
#include "platform/text/Utf8.h"

const rgb_color preset_colors[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0},   {128, 128, 0, 0}, {204, 204, 204, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0}, {255, 255, 255, 0},
};

namespace {

constexpr float kSize = 11.0f;
constexpr float kUpright = 90.0f;
constexpr float kSlanted = 100.0f;

// Upper-case hex digit to preset index, or -1.
int ColorIndex(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool SetPreset(rgb_color* color, char digit) {
  int index = ColorIndex(digit);
  if (index >= 0) *color = preset_colors[index];
  return index >= 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Six hex digits from p (none past a NUL is read) into *rgb.
bool ReadHex(const char* p, Rgb* rgb) {
  for (int k = 0; k < 6; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(p[k]))) return false;
  uint8_t channels[3];
  for (int k = 0; k < 3; ++k) std::from_chars(p + 2 * k, p + 2 * k + 2, channels[k], 16);
  *rgb = Rgb{channels[0], channels[1], channels[2]};
  return true;
}

Rgb ToRgb(rgb_color c) { return Rgb{c.red, c.green, c.blue}; }
rgb_color ToColor(Rgb c, uint8 alpha) { return rgb_color{c.red, c.green, c.blue, alpha}; }

// Halfway from c to the ground it lies on.
rgb_color Dimmed(rgb_color c, rgb_color ground) {
  auto mix = [](uint8 a, uint8 b) { return static_cast<uint8>((a + b) / 2); };
  return rgb_color{mix(c.red, ground.red), mix(c.green, ground.green), mix(c.blue, ground.blue), c.alpha};
}

// The styles the newer codes set, beside the font and preset colour the
// run carries itself. The run's colours are worked out from these.
struct WireState {
  TextStyle style;         // underline .. dim, and the wire's fg and bg
  rgb_color text = {0, 0, 0, 0};  // the preset (or plain) colour, the text colour of the line
};

void Paint(text_run* run, const WireState& state) {
  run->underline = state.style.underline;
  run->strike = state.style.strike;
  run->mono = state.style.mono;
  const TextStyle& style = state.style;
  if (!style.reverse && !style.dim && style.fg == WireColor::Default() && style.bg == WireColor::Default()) {
    // The common case, with no contrast to work out: the line's own colour.
    run->color = state.text;
    run->painted = false;
    run->background = {0, 0, 0, 0};
    return;
  }
  const ResolvedColors c = ResolveColors(state.style, ToRgb(state.text), ToRgb(QELVO_TEXT_VIEW_COLOR));
  run->color = ToColor(c.fg, state.text.alpha);
  run->painted = c.fill;
  run->background = c.fill ? ToColor(c.bg, 0) : rgb_color{0, 0, 0, 0};
  if (state.style.dim) run->color = Dimmed(run->color, c.fill ? run->background : QELVO_TEXT_VIEW_COLOR);
}

}  // namespace

void ConvertToRuns(const char* line, StyledText* out) {
  BFont plain(be_plain_font);
  plain.SetSize(kSize);
  BFont bold(be_bold_font);
  bold.SetSize(kSize);

  text_run base;
  base.offset = 0;
  base.font = plain;
  base.color = {0, 0, 0, 0};

  text_run_array& runs = out->runs;
  runs.runs[0] = base;
  runs.count = 1;
  bool boldOn = false;
  bool slantOn = false;
  WireState wire;
  int32 length = 0;
  bool full = false;  // a character did not fit: nothing after it is added

  const char* p = line;
  while (*p != '\0') {
    if (*p == QELVO_CTCP_DELIMITER) {
      ++p;
      continue;
    }
    if (*p != QELVO_STYLE_ESCAPE) {
      // A character is taken whole or not at all; Utf8Length stops at the NUL.
      size_t n = Utf8Length(reinterpret_cast<const unsigned char*>(p), 4);
      if (n == 0) n = 1;
      // A control byte (a name keeps its bytes) is never drawn as a glyph:
      // it shows as ^X, as everywhere else. The client's tabs stay.
      const unsigned char c = static_cast<unsigned char>(*p);
      const bool caret = IsControlByte(c) && c != '\t';
      const int32 shown = caret ? 2 : static_cast<int32>(n);
      if (!full && length + shown <= QELVO_RUN_TEXT_MAX) {
        if (caret) {
          out->text[length++] = '^';
          out->text[length++] = ControlCaret(c);
        } else {
          for (size_t i = 0; i < n; ++i) out->text[length++] = p[i];
        }
      } else {
        full = true;
      }
      p += n;
      continue;
    }

    // Past the last run that fits, escapes are read but change nothing.
    bool styled = runs.count < QELVO_MAX_RUNS;
    text_run scratch;
    text_run& run = styled ? runs.runs[runs.count] : scratch;
    run = runs.runs[runs.count - 1];
    run.offset = length;
    if (styled) ++runs.count;

    // Each step reads one byte further only when the byte before it was not
    // the terminating NUL; an escape cut short ends the line.
    char code = p[1];
    size_t escapeLength = 2;
    switch (code) {
      case '\0':
        escapeLength = 1;
        break;
      case 'B':
      case 'b':
        if (styled) {
          run.font = boldOn ? plain : bold;
          if (slantOn) run.font.SetShear(kSlanted);
          boldOn = !boldOn;
        }
        break;
      case 'I':
      case 'i':
        if (styled) {
          run.font.SetShear(slantOn ? kUpright : kSlanted);
          slantOn = !slantOn;
        }
        break;
      case 'N':
      case 'n':
        if (styled) {
          run = base;
          run.offset = length;
          boldOn = false;
          slantOn = false;
          wire = WireState{};
        }
        break;
      case 'U':
      case 'S':
      case 'M':
      case 'R':
      case 'D':
        if (styled) {
          bool TextStyle::*flag = code == 'U'   ? &TextStyle::underline
                                  : code == 'S' ? &TextStyle::strike
                                  : code == 'M' ? &TextStyle::mono
                                  : code == 'R' ? &TextStyle::reverse
                                                : &TextStyle::dim;
          wire.style.*flag = !(wire.style.*flag);
          Paint(&run, wire);
        }
        break;
      case 'P':
      case 'Q': {
        // Two digits, or the code is the escape and its letter alone.
        if (!IsDigit(p[2]) || !IsDigit(p[3])) break;
        escapeLength = 4;
        const int index = (p[2] - '0') * 10 + (p[3] - '0');
        const WireColor color = index == QELVO_PLAIN_INDEX ? WireColor::Default() : WireColor::Palette(index);
        if (styled) {
          (code == 'P' ? wire.style.fg : wire.style.bg) = color;
          Paint(&run, wire);
        }
        break;
      }
      case 'H':
      case 'K': {
        Rgb rgb;
        if (!ReadHex(p + 2, &rgb)) break;
        escapeLength = 8;
        if (styled) {
          (code == 'H' ? wire.style.fg : wire.style.bg) = WireColor::FromRgb(rgb);
          Paint(&run, wire);
        }
        break;
      }
      case 'C': {
        // The code ends before a NUL or a multi-byte character, which stays.
        auto ends = [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; };
        char form = p[2];
        if (ends(form)) {
          escapeLength = 2;
          break;
        }
        char selector = p[3];
        if (ends(selector)) {
          escapeLength = 3;
          break;
        }
        escapeLength = 4;
        bool set = false;  // a colour was chosen: it replaces the wire's foreground
        rgb_color color = wire.text;
        if (form == 'F' || form == 'f') {
          set = SetPreset(&color, selector);
        } else if (form == 'A' || form == 'a') {
          set = SetPreset(&color, selector);
          // The fifth byte is read over, unless the line (or a character) starts there.
          if (!ends(p[4])) escapeLength = 5;
        } else if (form == 'X' || form == 'x') {
          set = selector == 'A' || selector == 'a' || selector == 'F' || selector == 'f';
          color = {0, 0, 0, 0};
        }
        if (styled && set) {
          wire.text = color;
          wire.style.fg = WireColor::Default();
          Paint(&run, wire);
        }
        break;
      }
      case QELVO_PERCENT_CODE:
        // One '%' of text, as typed "%%".
        if (!full && length < QELVO_RUN_TEXT_MAX)
          out->text[length++] = '%';
        else
          full = true;
        break;
      default:
        // Before a multi-byte character the escape is one byte, so the
        // character is shown whole.
        if (static_cast<unsigned char>(code) >= 0x80) escapeLength = 1;
        break;
    }
    p += escapeLength;
  }
  out->text[length] = '\0';
  out->length = length;
}
