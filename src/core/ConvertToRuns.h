// Display markup: UTF-8 text in which the style escape 0x06 starts a short
// code (bold, slant, reset, colour). ConvertToRuns turns one line of it into
// plain text and the style runs that cover it.
#pragma once

#include "platform/TextRuns.h"
#include "platform/kernel.h"
#include "platform/rgb_color.h"

constexpr char QELVO_STYLE_ESCAPE = '\x06';
constexpr char QELVO_CTCP_DELIMITER = '\x01';  // never shown

// Colours of the digits 0..9 and A..F in "\x06CF<digit>".
extern const rgb_color preset_colors[16];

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
// keeps the last style.
void ConvertToRuns(const char* line, StyledText* out);
