#include "core/CtcpGuard.h"

CtcpGuard::Verdict CtcpGuard::Request(int64_t now, std::string_view sender) {
  // A sliding window: the oldest of the last answers must have left it.
  if (count_ < kAnswers || now - answered_[next_] >= window_) {
    answered_[next_] = now;
    next_ = (next_ + 1) % kAnswers;
    if (count_ < kAnswers) ++count_;
    return Verdict::kAnswer;
  }
  const bool first = burst_.ignored == 0;
  ++burst_.ignored;
  if (senders_.size() < kSenderBound) {
    senders_.emplace(sender);
  } else if (!burst_.moreSenders && !senders_.contains(std::string(sender))) {
    burst_.moreSenders = true;
  }
  burst_.senders = senders_.size();
  if (!first) return Verdict::kIgnored;
  summaryDue_ = answered_[next_] + window_;
  return Verdict::kIgnoredFirst;
}

CtcpGuard::Burst CtcpGuard::TakeBurst() {
  Burst taken = burst_;
  burst_ = Burst();
  senders_.clear();
  return taken;
}

std::string CtcpGuard::SummaryLine(const Burst& burst) {
  std::string line = "Ignored " + std::to_string(burst.ignored) + " CTCP request";
  if (burst.ignored != 1) line += 's';
  line += " from " + std::to_string(burst.senders) + (burst.moreSenders ? "+" : "") + " sender";
  if (burst.senders != 1 || burst.moreSenders) line += 's';
  return line;
}
