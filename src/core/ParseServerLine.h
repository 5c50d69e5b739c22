// Splits one received server line into an event message.
#pragma once

#include "core/QelvoEvents.h"
#include "platform/app/BMessage.h"

// line: a zero-terminated line without CR or LF, at most 4095 bytes, split in
// place (its whole text is copied into QELVO_RAW first). Returns a QeRC event,
// or QeAR for a PING or a CTCP request, with QELVO_TYPE and the pieces found:
// QELVO_SENDER the source up to its first '!', QELVO_RECEIVER the first
// parameter unless it is the trailing one, QELVO_MSG the text after it as
// written, less one leading ':'. Message tags at the start of the line are
// skipped: a tagged line gives the event of the same line without them.
BMessage ParseServerLine(char* line);
