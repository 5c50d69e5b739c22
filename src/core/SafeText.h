// The one rule for text from the network shown outside a text view: window
// titles, member list rows and the diagnostics printed on stdout. What could
// drive a terminal or a title bar, or turn the text around, is shown as the
// escape \xNN of each of its bytes instead:
//   - C0 controls (ESC, BEL, BS ...), DEL, and the C1 controls U+0080..U+009F;
//   - the bidirectional overrides and isolates U+202A..U+202E, U+2066..U+2069;
//   - every byte that is not part of well-formed UTF-8.
// Everything else, printable ASCII and well-formed UTF-8, is kept as it is.
#pragma once

#include <cstddef>
#include <string>

// Appends length bytes of data, made safe, to *out.
void AppendSafeText(std::string* out, const char* data, size_t length);

// A safe copy of a zero-terminated text; "" for null.
std::string SafeText(const char* text);
