// Style runs handed to a text view together with the text they cover.
#pragma once

#include <type_traits>
#include <vector>

#include "platform/interface/BFont.h"
#include "platform/kernel/kernel.h"
#include "platform/interface/rgb_color.h"

// One run: it starts at `offset` bytes into the inserted text and lasts
// until the next run's offset (or the end of the text).
struct text_run {
  int32 offset = 0;
  BFont font;
  rgb_color color = {0, 0, 0, 0};
  bool underline = false;
  bool strike = false;
  bool mono = false;  // a fixed-pitch face
  bool painted = false;  // the run fills its own background in `background`
  rgb_color background = {0, 0, 0, 0};
  // What a click on the run does: 0 nothing; 1 opens its text as an address
  // (a "www." word over http); 2 hands its text, a name, to the window
  // (B_TEXT_LINK_CLICKED). Runs of one link follow each other; links never
  // touch.
  uint8 link = 0;
  // A nick's colour: 0 none; 1..16 one of a nick palette, 17 the user's own
  // (NickPalette.h). The display picks the palette for the background it
  // draws on; the colour takes the place of `color`.
  uint8 nick = 0;

  // Whether two runs draw alike (the offset aside).
  bool DrawsLike(const text_run& other) const {
    return font == other.font && color == other.color && underline == other.underline &&
           strike == other.strike && mono == other.mono && painted == other.painted &&
           background == other.background && link == other.link && nick == other.nick;
  }
};

static_assert(std::is_trivially_copyable_v<text_run>);

// A run array fits a 16384-byte block: the count and at most 292 runs.
constexpr int32 B_TEXT_RUN_ARRAY_BYTES = 16384;
constexpr int32 B_MAX_TEXT_RUNS = 292;

struct text_run_array {
  int32 count = 0;  // runs[0 .. count-1] are in use
  text_run runs[B_MAX_TEXT_RUNS];
};

static_assert(sizeof(text_run_array) <= B_TEXT_RUN_ARRAY_BYTES);

// Appends run to runs, whose offsets do not decrease, so that no two runs
// start at one offset (the new one replaces the last) and no run draws like
// the one before it (the new one then continues the last).
template <class Runs>
inline void AppendRun(Runs* runs, const text_run& run) {
  if (!runs->empty() && runs->back().offset == run.offset) runs->pop_back();
  if (!runs->empty() && runs->back().DrawsLike(run)) return;
  runs->push_back(run);
}

// Appends the runs of text that follows `base` bytes in, the same way.
template <class Runs>
inline void AppendRuns(Runs* runs, const std::vector<text_run>& more, int32 base) {
  for (text_run r : more) {
    r.offset += base;
    AppendRun(runs, r);
  }
}
