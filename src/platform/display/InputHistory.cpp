/*
 * Add puts at_ past the newest line, Older steps it down and Newer steps it back up.
 */
#include "platform/display/InputHistory.h"

void InputHistory::Add(const std::string& line) {
  if (!line.empty() && (lines_.empty() || lines_.back() != line)) {
    lines_.push_back(line);
    while (lines_.size() > most_) lines_.pop_front();
  }
  at_ = lines_.size();
  typing_.clear();
}

std::optional<std::string> InputHistory::Older(const std::string& current) {
  if (at_ == 0 || lines_.empty()) return std::nullopt;
  if (at_ >= lines_.size()) {
    typing_ = current;
    at_ = lines_.size();
  }
  return lines_[--at_];
}

std::optional<std::string> InputHistory::Newer() {
  if (at_ >= lines_.size()) return std::nullopt;
  // With two lines and at_ 1, the step makes at_ 2, the size, so typing_ is returned.
  return ++at_ == lines_.size() ? typing_ : lines_[at_];
}
