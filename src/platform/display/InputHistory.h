// The lines typed in one input line, for Up and Down: the newest last, at
// most a bound of them. Walking up from the line being typed keeps that
// line; walking down past the newest gives it back.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

class InputHistory {
 public:
  explicit InputHistory(size_t most = 100) : most_(most) {}

  // A line sent; the walk starts again below the newest. Empty lines and a
  // repeat of the newest are not kept twice.
  void Add(const std::string& line);
  // Up: the line before the one shown, with current the line as it stands;
  // null when there is none older.
  std::optional<std::string> Older(const std::string& current);
  // Down: the line after the one shown, the kept typing after the newest;
  // null when the typing shows already.
  std::optional<std::string> Newer();
  size_t Size() const { return lines_.size(); }

 private:
  size_t most_;
  std::deque<std::string> lines_;
  size_t at_ = 0;  // the line shown; lines_.size(): the typing
  std::string typing_;
};
