// Style runs handed to a text view together with the text they cover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Every field DrawsLike compares, packed: runs with equal keys draw alike.
// A key for tables that keep each style once.
struct text_run_style {
  uint64_t font = 0;    // size and shear
  uint64_t colors = 0;  // colour and background
  uint32_t rest = 0;    // bold, the flags, link and nick
  bool operator==(const text_run_style&) const = default;

  explicit text_run_style(const text_run& r) {
    const float size = r.font.Size(), shear = r.font.Shear();
    uint32_t sizeBits, shearBits;
    std::memcpy(&sizeBits, &size, sizeof sizeBits);
    std::memcpy(&shearBits, &shear, sizeof shearBits);
    font = uint64_t(sizeBits) << 32 | shearBits;
    const auto rgba = [](const rgb_color& c) {
      return uint32_t(c.red) << 24 | uint32_t(c.green) << 16 | uint32_t(c.blue) << 8 | c.alpha;
    };
    colors = uint64_t(rgba(r.color)) << 32 | rgba(r.background);
    rest = uint32_t(r.font.IsBold()) | uint32_t(r.underline) << 1 | uint32_t(r.strike) << 2 |
           uint32_t(r.mono) << 3 | uint32_t(r.painted) << 4 | uint32_t(r.link) << 8 | uint32_t(r.nick) << 16;
  }
  struct Hash {
    size_t operator()(const text_run_style& k) const {
      uint64_t h = k.font * 0x9E3779B97F4A7C15ull ^ k.colors;
      h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull ^ k.rest;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
};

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
