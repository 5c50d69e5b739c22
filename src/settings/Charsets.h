// The wire character sets the user can choose, by identifier (the platform's
// conversion constants 0..19, UTF-8 being 19), keyword and shown label.
#pragma once

#include <string>

#include "platform/text/TextEncoding.h"
#include "platform/kernel/kernel.h"

constexpr uint32 QELVO_CHARSET_COUNT = B_WIRE_SET_COUNT;

// The keyword "setencoding" accepts for the identifier, or null outside 0..19.
const char* CharsetKeyword(uint32 charset);

// The name shown for the identifier, such as "ISO1"; "ERROR!" outside 0..19.
// Plain text: the window that shows it styles it.
const char* CharsetLabel(uint32 charset);

// Compares word with every keyword in table order, ignoring case; each match
// sets *charset, so the last one wins. Without a keyword match the usual
// names ("UTF-8", "latin1", "ISO-8859-2", "CP1252" ...) are tried. Returns
// whether any matched; without a match *charset is left as it was.
bool CharsetFromKeyword(const char* word, uint32* charset);

// Every keyword, in identifier order, separated by spaces.
std::string CharsetKeywordList();
