// The pace of the user's lines: a token bucket that lets a burst of lines go
// at once and then one line an interval, so that a paste never makes the
// server drop the link for flooding. Pure: the time is given, never read.
#pragma once

#include <cstring>

#include "platform/kernel/kernel.h"

class SendBucket {
 public:
  // burst lines at once (at least 1), then one every interval µs; an
  // interval of 0 or less never holds a line back.
  void Configure(uint32 burst, bigtime_t interval);
  // Takes a token for a line to send at now: 0 when it may go now (the
  // token is taken), else how long from now the next one comes (none taken).
  bigtime_t Take(bigtime_t now);

 private:
  void Refill(bigtime_t now);

  uint32 burst_ = 1;
  bigtime_t interval_ = 0;
  uint32 tokens_ = 1;
  bool started_ = false;
  bigtime_t last_ = 0;  // when the token being earned began to count
};

// Lines that go before queued chat and never wait: the answer to the
// server's PING and our own PING that checks the link (behind a long queue
// it would take a live link for dead), the sign-on (PASS, NICK, USER, CAP,
// AUTHENTICATE, the MODE +i after 001) and QUIT. line is a raw line without
// CR LF.
bool IsUrgentLine(const char* line);
// The command word of a raw line is word (in any case).
bool LineCommandIs(const char* line, const char* word);
