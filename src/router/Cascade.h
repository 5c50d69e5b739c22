// Where the client puts a window it opens, so that a new window never lies
// exactly on one already open: down and to the right of the spot it asks for.
#pragma once

#include <vector>

#include "platform/interface/BRect.h"

// Pixels a window sits down and to the right of the one it would cover.
inline constexpr float QELVO_CASCADE_STEP = 30;

// frame: the size and spot asked for; open: the frames of the windows open,
// oldest first; screen: the area windows may take. The frame keeps its size;
// its spot is the first of frame's own, one step on, two steps on ... that
// no open window has, the steps stopping before the window would leave the
// screen. When every such spot is taken, the spot after the newest window's.
BRect CascadeFrame(BRect frame, const std::vector<BRect>& open, BRect screen);
