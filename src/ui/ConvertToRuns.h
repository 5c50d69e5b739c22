// ConvertToRuns turns one line of display markup (core/Markup.h) into plain
// text and the style runs that cover it.
#pragma once

#include "core/Markup.h"
#include "platform/interface/TextRuns.h"
#include "platform/kernel/kernel.h"
#include "platform/interface/rgb_color.h"

// Colours of the digits 0..9 and A..F of a preset colour (ColorCode in core/Markup.h).
extern const rgb_color preset_colors[16];

// The conversation windows' background. The runs are made for it: a wire
// colour with too little contrast on it is drawn in the text colour.
constexpr rgb_color QELVO_TEXT_VIEW_COLOR = {240, 240, 240, 0};

constexpr int32 QELVO_RUN_TEXT_BYTES = 16384;
// Room is kept for the newline the text view appends and the NUL.
constexpr int32 QELVO_RUN_TEXT_MAX = QELVO_RUN_TEXT_BYTES - 2;
constexpr int32 QELVO_MAX_RUNS = B_MAX_TEXT_RUNS;  // the base run and 291 more

// One converted line: text[0 .. length-1] followed by a NUL, and its runs.
struct StyledText {
  char text[QELVO_RUN_TEXT_BYTES];
  int32 length;
  text_run_array runs;
};

// Converts a NUL-terminated line of markup. Bytes 0x01 are dropped. Text
// past QELVO_RUN_TEXT_MAX bytes is dropped from the first character that
// does not fit whole, and an escape's code never takes a byte of a
// multi-byte character, so well-formed UTF-8 stays well-formed. Escapes
// past the last run that fits are consumed without effect, so the rest
// keeps the last style. Reverse and dim are resolved here into the run's
// colours (core/WireFormat.h ResolveColors, on QELVO_TEXT_VIEW_COLOR).
void ConvertToRuns(const char* line, StyledText* out);
