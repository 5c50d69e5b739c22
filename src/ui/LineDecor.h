// What a window adds to a converted line before it shows it: its links
// (core/Links.h) as link runs, and the look of a line that calls the user.
#pragma once

#include <string_view>

#include "ui/ConvertToRuns.h"

// The background of a line that mentions the user, drawn bold.
constexpr rgb_color QELVO_MENTION_COLOR = {255, 226, 150, 0};

// Marks the links of line's text in its runs, each run of a link with its
// kind (text_run::link), the channel names by chantypes. The runs stay
// within QELVO_MAX_RUNS: a link that would need more is left plain, with
// every link after it. When mention, every run is also painted in
// QELVO_MENTION_COLOR and bold.
void DecorateLine(StyledText* line, std::string_view chantypes, bool mention);

// Colours the first place at or after byte from where nick stands as a word
// (core/Mentions.h IsNickByte) outside a link, with index (text_run::nick);
// the text stays as it is. Nothing when there is none, or when the runs
// would pass QELVO_MAX_RUNS.
void ColourNick(StyledText* line, int32 from, std::string_view nick, uint8 index);
