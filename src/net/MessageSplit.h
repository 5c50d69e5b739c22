// Cutting a long PRIVMSG or NOTICE into lines that the server relays whole:
// it sends each on as ":nick!user@host COMMAND target :text\r\n", at most
// 512 bytes, and cuts what is longer wherever the limit falls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"

// The longest line a server relays, CR LF included.
inline constexpr size_t QELVO_RELAYED_LINE_MAX = 512;

// The relayed prefix ":nick!user@host " when the server has not yet shown
// ours: the nick and this much for the rest.
inline constexpr size_t QELVO_PREFIX_GUESS_EXTRA = 63;

struct MessagePiece {
  size_t offset = 0;  // the bytes of the text this line carries
  size_t length = 0;
  std::string line;   // what to write, CR LF included
};

// Splits text, in the bytes of the wire set, into lines "COMMAND target
// :piece\r\n" so that each, relayed behind a prefix of prefixLength bytes, is
// at most lineMax bytes (the server's LINELEN; QELVO_RELAYED_LINE_MAX by default). command is ASCII; target is in the
// set's bytes like text. The pieces tile the text (of an ACTION: its body) in
// order: nothing is dropped and none is empty. A cut falls only between
// characters of the set (UTF-8: never inside a sequence, nor inside the start
// of one cut short; SJIS, EUC: never inside a double-byte character; UNICODE:
// at even bytes; single-byte sets and sets outside 0..19: anywhere). Servers
// drop the spaces a line ends with, so a piece but the last never ends with a
// space (unless it holds nothing else): the cut goes before the last space when
// that leaves the line at least 3/4 full, else after the last character that
// fits and is not a space. JIS is cut in its own bytes, never inside an escape
// sequence or a double-byte character: a piece that starts shifted begins with
// the shift's escape again and one that ends shifted gets ESC ( B, so every
// line starts and ends in ASCII. A text framed as a CTCP ACTION ("\x01ACTION
// body\x01", body not empty) has the body split and the framing around every
// piece. Returns false, with *pieces empty, for an empty text or target, CR, LF
// or NUL in either (UNICODE: the units 00 0A, 00 0D, 00 00), a space in the
// target, or when some character does not fit in a line at all.
bool SplitMessage(size_t prefixLength, std::string_view command, std::string_view target,
                  std::string_view text, uint32 set, std::vector<MessagePiece>* pieces,
                  size_t lineMax = QELVO_RELAYED_LINE_MAX);
