// The one check every event handler makes first: the parts of the line it
// cannot do without. A line lacking one is dropped; the first such line of
// each handler is reported (a warning on stdout), later ones silently, so a
// server repeating a broken line cannot fill the terminal.
//
//   if (!QvRequire(f, {{"sender", f.sender}, {"channel", channel}}, "channel window: JOIN")) break;
#pragma once

#include <initializer_list>

#include "core/QelvoEvents.h"

// One part a handler needs: its name for the report and its value (null when
// the line lacks it; an empty text is there).
struct QvNeed {
  const char* what;
  const char* value;
};

// True when every need has a value. Otherwise false, and the first time for
// handler a warning names the handler, the missing part and the line.
bool QvRequire(const QvEventFields& event, std::initializer_list<QvNeed> needs, const char* handler);

// For tests: every handler reports its next dropped line again.
void QvForgetDropReports();
