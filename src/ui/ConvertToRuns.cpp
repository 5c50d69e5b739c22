#include "ui/ConvertToRuns.h"

#include <cstddef>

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

void SetPreset(text_run* run, char digit) {
  int index = ColorIndex(digit);
  if (index >= 0) run->color = preset_colors[index];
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
      if (!full && length + static_cast<int32>(n) <= QELVO_RUN_TEXT_MAX) {
        for (size_t i = 0; i < n; ++i) out->text[length++] = p[i];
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
        }
        break;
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
        if (form == 'F' || form == 'f') {
          if (styled) SetPreset(&run, selector);
        } else if (form == 'A' || form == 'a') {
          if (styled) SetPreset(&run, selector);
          // The fifth byte is read over, unless the line (or a character) starts there.
          if (!ends(p[4])) escapeLength = 5;
        } else if (form == 'X' || form == 'x') {
          if (styled && (selector == 'A' || selector == 'a' || selector == 'F' || selector == 'f'))
            run.color = {0, 0, 0, 0};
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
