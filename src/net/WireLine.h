// The byte work of the server link, one line at a time and without sockets:
// a received line to display markup, an outgoing line to its wire bytes, and
// the text the diagnostics print for either.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "net/MessageSplit.h"

#include "platform/kernel/kernel.h"

// The longest line a server may send, CR LF not counted: 8191 bytes of
// message tags and 512 of message. The reader drops a longer one whole.
inline constexpr int32 QELVO_READ_LINE_MAX = 8191 + 512;
// Buffers of the reader for the line as read: its text, CR LF and a NUL
// (LineSplit.h counts the LF); in UCS-2 the same count of two-byte units.
inline constexpr int32 QELVO_READ_LINE_SIZE = QELVO_READ_LINE_MAX + 3;
inline constexpr int32 QELVO_READ_LINE16_SIZE = 2 * (QELVO_READ_LINE_MAX + 2) + 1;
// Buffers of the reader for the line in UTF-8 and in markup (text + NUL);
// what does not fit is cut at a character, as the display cuts it anyway.
inline constexpr int32 QELVO_READ_TEXT_SIZE = 16384;
// Buffers of the writer; the converted text keeps room for CR LF and a NUL.
inline constexpr int32 QELVO_SEND_LINE_SIZE = 1024;
inline constexpr int32 QELVO_SEND_TEXT_MAX = QELVO_SEND_LINE_SIZE - 3;

// Converts length bytes of a received line (no CR LF) from the character set
// to UTF-8 into utf8, then to display markup into markup; both hold
// QELVO_READ_TEXT_SIZE bytes and end with a NUL. Returns the markup's length.
// Remote text never carries markup: a markup escape in it is shown as U+FFFD,
// so only the line's wire formatting codes become markup.
int32 MarkupFromWireLine(const char* line, int32 length, uint32 encoding, char* utf8,
                         char* markup);

// Builds the bytes of one outgoing line from raw (display markup): CR and LF
// are removed first, so no text can start a second command; then the markup
// becomes wire codes in wire and the result is converted to the character set
// into out (at most QELVO_SEND_TEXT_MAX bytes), followed by CR LF and a NUL.
// wire and out hold QELVO_SEND_LINE_SIZE bytes; scratch is reused storage.
// Returns the count to write, CR LF included: the converted text may hold NUL
// bytes (UCS-2), so its length is never taken from strlen.
int32 WireLineFromRaw(const char* raw, uint32 encoding, std::string* scratch, char* wire,
                      char* out);

// A PRIVMSG or NOTICE in raw (display markup) too long to be relayed whole
// behind a prefix of prefixLength bytes (":nick!user@host ") in lines of at
// most lineMax bytes (CR LF included): its lines, cut
// between characters of the character set (SplitMessage), each with CR LF, in
// *pieces; true. False, *pieces empty, for any other line, one that fits, or
// one that cannot be cut: the caller sends it as one line (WireLineFromRaw).
// When true, *text is the line with wire codes for its markup, before the
// character-set conversion (what the diagnostics show).
bool SplitLongMessage(const char* raw, uint32 encoding, size_t prefixLength, std::string* text,
                      std::vector<MessagePiece>* pieces,
                      size_t lineMax = QELVO_RELAYED_LINE_MAX);

// Appends data made safe by the rule of core/SafeText.h (controls, bidi
// overrides and bytes outside well-formed UTF-8 shown as \xNN), so a line
// from the network cannot drive the terminal that prints it.
void AppendTerminalSafe(std::string* out, const char* data, size_t length);

// The text "writer: sending" shows for one outgoing line: text is the line
// before the character-set conversion (as WireLineFromRaw leaves it in wire),
// converted/convertedLength what goes on the wire. The secret of a PASS or
// OPER line, of a PRIVMSG to a nick ending in "Serv", and an AUTHENTICATE
// payload show as "****".
void AppendOutgoingDiagnostic(std::string* out, const char* text, const char* converted,
                              size_t convertedLength);
