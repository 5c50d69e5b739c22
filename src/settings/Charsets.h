// The wire character sets the user can choose, by identifier (the platform's
// conversion constants 0..18), keyword and shown label.
#pragma once

#include "platform/text/TextEncoding.h"
#include "platform/kernel/kernel.h"

constexpr uint32 QELVO_CHARSET_COUNT = B_CONVERSION_COUNT;

// The keyword "setencoding" accepts for the identifier, or null outside 0..18.
const char* CharsetKeyword(uint32 charset);

// The name shown for the identifier, such as "ISO1"; "ERROR!" outside 0..18.
// Plain text: the window that shows it styles it.
const char* CharsetLabel(uint32 charset);

// Compares word with every keyword in table order, ignoring case; each match
// sets *charset, so the last one wins. Returns whether any matched; without a
// match *charset is left as it was.
bool CharsetFromKeyword(const char* word, uint32* charset);
