// Style runs handed to a text view together with the text they cover.
#pragma once

#include "platform/interface/BFont.h"
#include "platform/kernel/kernel.h"
#include "platform/interface/rgb_color.h"

// One run: it starts at `offset` bytes into the inserted text and lasts
// until the next run's offset (or the end of the text).
struct text_run {
  int32 offset = 0;
  BFont font;
  rgb_color color = {0, 0, 0, 0};
};

// A run array fits a 16384-byte block: the count and at most 292 runs.
constexpr int32 B_TEXT_RUN_ARRAY_BYTES = 16384;
constexpr int32 B_MAX_TEXT_RUNS = 292;

struct text_run_array {
  int32 count = 0;  // runs[0 .. count-1] are in use
  text_run runs[B_MAX_TEXT_RUNS];
};

static_assert(sizeof(text_run_array) <= B_TEXT_RUN_ARRAY_BYTES);
