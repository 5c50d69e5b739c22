// One change a window hands to the display: plain values only, so the display
// never reads a model object. Rectangles are in window coordinates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/BRect.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/TextRuns.h"
#include "platform/interface/rgb_color.h"

struct LooperPort;

enum class ViewKind : uint8 { Plain, TextView, TextControl, ListView, ScrollView, TableView };

// A list row. Its text and tooltip are bytes of the change's text: the rows
// of a change travel in one buffer, however many they are.
struct DisplayRow {
  uint32 id;                         // the item's id
  rgb_color color = {0, 0, 0, 255};  // the text's colour when not selected
  uint32 textAt = 0;                 // what the row shows
  uint32 textLength = 0;
  uint32 toolTipAt = 0;  // length 0: none
  uint32 toolTipLength = 0;
  // Sent without its tooltip (many rows at once): asked for when the
  // pointer rests on the row.
  bool toolTipLater = false;
};

struct DisplayChange {
  enum Kind : uint8 {
    WindowCreate,  // text: title, rect: frame (screen), port
    WindowTitle,   // text
    WindowFrame,   // rect (screen)
    WindowLimits,  // rect: (min width, min height, max width, max height)
    WindowShow,
    WindowHide,
    WindowGone,    // the window has quit: drop everything of it
    WindowActivity,  // index: activity_mark, flag: ask the desktop for the user's attention
    WindowActivate,  // bring the window before the user
    ViewCreate,    // view, parent (-1: the window), viewKind, text: name, rect, index: flags
    ViewRemove,    // view (and its subtree)
    ViewGeometry,  // view, rect: where its widget goes
    ViewColor,     // view, color
    ViewFocus,     // view
    TextAppend,    // view, text, runs (offsets into text), flag: scroll to the end after
    TextReset,     // view, text, runs: the whole text
    TextInsert,    // view, index: byte offset, text, runs (offsets into text)
    TextTabWidth,  // view, number
    TextRect,      // view, rect (view coordinates)
    TextEditable,  // view, flag
    TextLimit,     // view, index: line feeds kept at most (0: no limit)
    ControlText,   // view, text, index: the Enter or Tab (its "seq") this answers, 0: none;
                   // flag: count is the caret (a byte offset into text)
    ControlLabel,  // view, text, number: divider, index: label alignment, count: text alignment
    ListInsert,    // view, index, rows (their bytes in text)
    ListRemove,    // view, index, count
    ListReplace,   // view, index, rows (one row): the row drew itself anew
    ListReset,     // view, rows, index: selected row (-1)
    ListSelect,    // view, index: selected row (-1)
    ControlKey,    // view, index: the letter of a Ctrl key, text: what it types
    WindowNotify,  // text: a line to show in a desktop notification
    TextFind,      // view, text: the display posts B_TEXT_FOUND with the lines that hold it
    TableColumns,  // view, cells: the titles, index: bit i set when column i holds numbers
    TableAppend,   // view, cells: rows after the last, row by row
    TableReset,    // view, cells: every row, index: sort column (-1 none), flag: descending,
                   // count: the rows' generation (grows with every reset)
    TextStamps,    // view, index: the StampMode its lines' time stamps show in
  };

  Kind kind;
  int32 view = -1;
  int32 parent = -1;
  ViewKind viewKind = ViewKind::Plain;
  bool flag = false;
  int32 index = 0;
  int32 count = 0;
  float number = 0;
  BRect rect;
  rgb_color color = {0, 0, 0, 255};
  std::string text;
  std::vector<text_run> runs;
  // Text appends, resets and inserts: the time (µs since the epoch) of each
  // line feed of text, in order.
  std::vector<int64_t> times;
  std::vector<DisplayRow> rows;
  std::vector<std::string> cells;  // of table rows, as many a row as the table has columns
  std::shared_ptr<LooperPort> port;
  // Text appends and resets: the view's line limit (0: none), and how many
  // lines left the front of this text on its way, past that limit (the
  // display then keeps none of what it had).
  int32 limit = 0;
  int64_t skipped = 0;

  explicit DisplayChange(Kind k, int32 v = -1) : kind(k), view(v) {}
};
