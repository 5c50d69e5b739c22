// The one rule for text from the network shown outside a text view: window
// titles, member list rows and the diagnostics printed on stdout. What could
// drive a terminal or a title bar, or turn the text around, is shown as an
// escape instead:
//   - C0 controls (ESC, BEL, BS ...) and DEL as ^X (^[, ^G, ^H, ^?), the way
//     the text views show them too (ControlCaret);
//   - the C1 controls U+0080..U+009F, the bidirectional overrides and isolates
//     U+202A..U+202E, U+2066..U+2069 as \xNN of each of their bytes;
//   - every byte that is not part of well-formed UTF-8 as \xNN.
// Everything else, printable ASCII and well-formed UTF-8, is kept as it is.
#pragma once

#include <cstddef>
#include <string>

// The caret form of a C0 control or DEL: '@' for NUL, 'G' for BEL, '?' for
// DEL; what follows the '^'.
constexpr char ControlCaret(unsigned char c) { return static_cast<char>(c ^ 0x40); }
constexpr bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Appends length bytes of data, made safe, to *out.
void AppendSafeText(std::string* out, const char* data, size_t length);

// A safe copy of a zero-terminated text; "" for null.
std::string SafeText(const char* text);
