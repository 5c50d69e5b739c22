// The bound on automatic CTCP answers of one connection: at most kAnswers in
// any window of time, so a flood of requests (a whole channel asking at once)
// never has the server drop us for flooding. Requests past the bound are not
// answered but counted, with their distinct senders up to kSenderBound, and
// the user is told once per burst. Pure: the caller gives the time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

class CtcpGuard {
 public:
  static constexpr int kAnswers = 4;
  static constexpr int64_t kWindow = 20000000;  // µs
  // Senders counted one by one up to here; more shows as "1000+".
  static constexpr size_t kSenderBound = 1000;

  explicit CtcpGuard(int64_t window = kWindow) : window_(window) {}

  enum class Verdict {
    kAnswer,
    // Not answered; the first of a burst: the caller arranges to ask for the
    // Summary at SummaryDue().
    kIgnoredFirst,
    kIgnored,
  };
  // A request from sender at now (µs, never going back).
  Verdict Request(int64_t now, std::string_view sender);
  // When the window reopens, so the burst counted so far is over.
  int64_t SummaryDue() const { return summaryDue_; }

  struct Burst {
    uint64_t ignored = 0;
    size_t senders = 0;
    bool moreSenders = false;  // past kSenderBound
  };
  // The burst counted, and a fresh count; ignored is 0 when none was.
  Burst TakeBurst();
  // The user's line for a burst: "Ignored 37 CTCP requests from 12 senders".
  static std::string SummaryLine(const Burst& burst);

 private:
  int64_t window_;
  // The times of the last kAnswers answers, oldest at next_.
  std::array<int64_t, kAnswers> answered_{};
  int count_ = 0;
  int next_ = 0;
  Burst burst_;
  std::unordered_set<std::string> senders_;
  int64_t summaryDue_ = 0;
};
