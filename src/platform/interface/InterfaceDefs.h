// Constants of the interface kit: window types, resizing modes, view flags,
// borders, alignments, list and alert kinds, and the codes of the messages
// the display posts to a window.
#pragma once

#include "platform/kernel/kernel.h"

enum window_type : uint32 {
  B_TITLED_WINDOW = 1,
  B_DOCUMENT_WINDOW = 2,
  B_MODAL_WINDOW = 3,
  B_BORDERED_WINDOW = 4,
};

constexpr uint32 B_CURRENT_WORKSPACE = 0;
constexpr uint32 B_ALL_WORKSPACES = 0xffffffffu;

// Resizing modes: which edges of a view keep their distance to the same edge
// of the parent when the parent is resized. Left and top alone keep the view
// where it is; left and right together stretch it. They share one word with
// the view flags below, which use other bits.
constexpr uint32 B_FOLLOW_NONE = 0;
constexpr uint32 B_FOLLOW_LEFT = 0x0001;
constexpr uint32 B_FOLLOW_RIGHT = 0x0002;
constexpr uint32 B_FOLLOW_LEFT_RIGHT = B_FOLLOW_LEFT | B_FOLLOW_RIGHT;
constexpr uint32 B_FOLLOW_TOP = 0x0010;
constexpr uint32 B_FOLLOW_BOTTOM = 0x0020;
constexpr uint32 B_FOLLOW_TOP_BOTTOM = B_FOLLOW_TOP | B_FOLLOW_BOTTOM;
constexpr uint32 B_FOLLOW_ALL_SIDES = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP_BOTTOM;
constexpr uint32 B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES;
constexpr uint32 B_FOLLOW_MASK = 0x00ff;

// View flags.
constexpr uint32 B_WILL_DRAW = 0x01000000;
constexpr uint32 B_NAVIGABLE = 0x02000000;
constexpr uint32 B_FRAME_EVENTS = 0x04000000;
constexpr uint32 B_FULL_UPDATE_ON_RESIZE = 0x08000000;

enum border_style : int32 {
  B_NO_BORDER = 0,
  B_PLAIN_BORDER = 1,
  B_FANCY_BORDER = 2,
};

enum alignment : int32 {
  B_ALIGN_LEFT = 0,
  B_ALIGN_RIGHT = 1,
  B_ALIGN_CENTER = 2,
};

enum list_view_type : int32 {
  B_SINGLE_SELECTION_LIST = 0,
  B_MULTIPLE_SELECTION_LIST = 1,
};

// Fill patterns: the display fills with the high colour.
enum pattern_kind : int32 {
  B_SOLID_HIGH = 0,
  B_SOLID_LOW = 1,
};

enum button_width : int32 {
  B_WIDTH_AS_USUAL = 0,
  B_WIDTH_FROM_WIDEST = 1,
  B_WIDTH_FROM_LABEL = 2,
};

enum alert_type : int32 {
  B_EMPTY_ALERT = 0,
  B_INFO_ALERT = 1,
  B_IDEA_ALERT = 2,
  B_WARNING_ALERT = 3,
  B_STOP_ALERT = 4,
};

// Width of a scroll bar inside a scroll view, in pixels.
constexpr float B_V_SCROLL_BAR_WIDTH = 14.0f;
constexpr float B_H_SCROLL_BAR_HEIGHT = 14.0f;

// Messages the display posts to a window's looper (tests may post them too to
// act as the user). BWindow::DispatchMessage handles them before any handler.
enum : uint32 {
  // The user resized the window: int32 "width" and "height", the new Width()
  // and Height() of its frame.
  // The window updates its frame, lays out its views and calls FrameResized.
  B_WINDOW_RESIZED = 0x5F575253,  // '_WRS'
  // The user moved the window: int32 "x", "y" of the frame's top left.
  B_WINDOW_MOVED = 0x5F574D56,  // '_WMV'
  // Enter in a text control: "view" (view id), "text" (what was typed),
  // "seq" (counts the Enters of that line, from 1). The display has emptied
  // its line already. The control's text is set first, then its message is
  // dispatched to the window; what the control then holds goes back to the
  // display as the answer to that Enter.
  B_CONTROL_INVOKED = 0x5F43494E,  // '_CIN'
  // Tab in a text control: "view", "text" (the line), "caret" (a byte offset
  // into it), "back" (Shift+Tab), "seq" (counted with the Enters). The
  // control's text and caret are set first, then its tab message is
  // dispatched to the window with "back"; text it then sets is the answer.
  B_CONTROL_TAB = 0x5F435442,  // '_CTB'
  // The user selected a row: "view", "item" (item id, 0 for none).
  B_LIST_SELECTED = 0x5F4C534C,  // '_LSL'
  // The user double-clicked a row: "view", "item". The row is selected, then
  // the list's invocation message is dispatched to the window.
  B_LIST_INVOKED = 0x5F4C4956,  // '_LIV'
  // The pointer rests on a row sent without its tooltip: "view", "item".
  // The list sends the row again with it.
  B_LIST_TOOLTIP = 0x5F4C5454,  // '_LTT'
  // A click on a table's column title: "view", "column".
  B_TABLE_SORT = 0x5F54534F,  // '_TSO'
  // A double click on a table row: "view", "row" (its index), "generation"
  // (of the rows the display showed; a row of an older one is not taken).
  B_TABLE_INVOKED = 0x5F544956,  // '_TIV'
  // A click on a name in a text view (a run with link 2): "view", "text"
  // (the name). Dispatched to the window as it is.
  B_TEXT_LINK_CLICKED = 0x5F544C43,  // '_TLC'
  // The lines of a text view that hold a text (BTextView::FindLines):
  // "view", "text" (what was looked for), "line" (each of the newest
  // kFoundLines, oldest first), "more" (int32: how many older held it).
  B_TEXT_FOUND = 0x5F54464E,  // '_TFN'
  // The close box posts B_QUIT_REQUESTED (see BMessage.h) with int32
  // "click", its number among the close-box clicks of the process (see
  // CloseBoxClicks), so a window can tell the clicks an alert answered from
  // later ones.
  // A display attached after the window was shown: send it everything.
  B_DISPLAY_ATTACHED = 0x5F445341,  // '_DSA'
  // Kit-internal: the model resized the window itself; calls FrameResized.
  B_WINDOW_RESIZE_NOTICE = 0x5F57524E,  // '_WRN'
  // Kit-internal: Activate was asked for, maybe on another thread.
  B_WINDOW_ACTIVATE_NOTICE = 0x5F57414E,  // '_WAN'
  // The window became the one the user works in, or stopped being it: bool
  // "active". The window calls WindowActivated.
  B_WINDOW_ACTIVATED = 0x5F574143,  // '_WAC'
};

// What a window that is not active has had since the user last looked: the
// display marks its icon (a dot, another colour for a mention).
enum activity_mark : int32 {
  B_NO_ACTIVITY = 0,
  B_NEW_ACTIVITY = 1,
  B_MENTION_ACTIVITY = 2,
};
