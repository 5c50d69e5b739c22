/*
 * Paces lines with a token bucket and tells which raw lines are urgent. Take lets Refill turn the
 * time passed into tokens, then spends one or returns the wait; the line tests keep no state.
 */
#include "net/SendBucket.h"

#include <strings.h>

void SendBucket::Configure(uint32 burst, bigtime_t interval) {
  burst_ = burst < 1 ? 1 : burst;
  interval_ = interval;
  if (tokens_ > burst_) tokens_ = burst_;
}

void SendBucket::Refill(bigtime_t now) {
  if (!started_) {
    started_ = true;
    tokens_ = burst_;
    last_ = now;
    return;
  }
  if (tokens_ >= burst_ || now <= last_) {
    // A full bucket restarts the clock, so idle time is never saved up beyond the burst.
    if (tokens_ >= burst_) last_ = now;
    return;
  }
  const bigtime_t earned = (now - last_) / interval_;
  if (earned <= 0) return;
  const bigtime_t room = burst_ - tokens_;
  if (earned >= room) {
    tokens_ = burst_;
    last_ = now;
  } else {
    tokens_ += static_cast<uint32>(earned);
    // Only whole intervals are used up: with interval_ 2000000, 5000000 after last_ earns 2 tokens
    // and leaves 1000000 counting toward the next.
    last_ += earned * interval_;
  }
}

bigtime_t SendBucket::Take(bigtime_t now) {
  // Refill divides by interval_, so it must not run at 0.
  if (interval_ <= 0) return 0;
  Refill(now);
  if (tokens_ > 0) {
    --tokens_;
    return 0;
  }
  const bigtime_t wait = last_ + interval_ - now;
  return wait > 0 ? wait : 1;
}

bool LineCommandIs(const char* line, const char* word) {
  if (!line || !word) return false;
  const size_t n = strlen(word);
  return strncasecmp(line, word, n) == 0 && (line[n] == '\0' || line[n] == ' ');
}

bool IsUrgentLine(const char* line) {
  if (!line) return false;
  static constexpr const char* kWords[] = {"PONG", "PING", "QUIT", "CAP", "AUTHENTICATE", "PASS", "NICK", "USER"};
  for (const char* word : kWords)
    if (LineCommandIs(line, word)) return true;
  // "MODE <nick> +i": the user mode the sign-on sets; not a channel's.
  if (!LineCommandIs(line, "MODE")) return false;
  const char* nick = strchr(line, ' ');
  // strchr also finds the terminating NUL, so "MODE " with nothing behind it is refused here.
  if (!nick || strchr("#&!+", nick[1])) return false;
  const char* mode = strchr(nick + 1, ' ');
  return mode && strcmp(mode, " +i") == 0;
}
