#include "core/IgnoreMask.h"

#include <algorithm>

bool WildcardMatch(std::string_view mask, std::string_view name, CaseMapping mapping) {
  size_t m = 0, n = 0;
  // The last '*' seen, and where in name its run would end next if what
  // follows it fails.
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || FoldChar(mapping, mask[m]) == FoldChar(mapping, name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

IgnoreMaskResult FullIgnoreMask(std::string_view typed) {
  IgnoreMaskResult result;
  if (typed.empty()) return result;
  for (char c : typed) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) {
      result.fault = IgnoreMaskFault::kBadByte;
      return result;
    }
  }
  const size_t bang = typed.find('!'), at = typed.find('@');
  if ((bang != typed.npos && typed.find('!', bang + 1) != typed.npos) ||
      (at != typed.npos && typed.find('@', at + 1) != typed.npos) ||
      (bang != typed.npos && at != typed.npos && bang > at)) {
    result.fault = IgnoreMaskFault::kMarks;
    return result;
  }
  auto piece = [](std::string_view text) { return text.empty() ? std::string("*") : std::string(text); };
  std::string nick = "*", user = "*", host = "*";
  if (bang != typed.npos) {
    nick = piece(typed.substr(0, bang));
    const std::string_view rest = typed.substr(bang + 1);
    const size_t restAt = rest.find('@');
    user = piece(rest.substr(0, restAt));
    if (restAt != rest.npos) host = piece(rest.substr(restAt + 1));
  } else if (at != typed.npos) {
    user = piece(typed.substr(0, at));
    host = piece(typed.substr(at + 1));
  } else {
    nick = std::string(typed);
  }
  std::string mask = nick + "!" + user + "@" + host;
  if (mask.size() > QELVO_IGNORE_MASK_BYTES) {
    result.fault = IgnoreMaskFault::kTooLong;
    return result;
  }
  result.mask = std::move(mask);
  return result;
}

const char* IgnoreMaskFaultText(IgnoreMaskFault fault) {
  switch (fault) {
    case IgnoreMaskFault::kEmpty:
      return "no nick or mask given";
    case IgnoreMaskFault::kTooLong:
      return "a mask holds at most 256 bytes";
    case IgnoreMaskFault::kBadByte:
      return "a mask holds no blanks or control characters";
    case IgnoreMaskFault::kMarks:
      return "a mask is nick!user@host, with at most one '!' and one '@' in that order";
  }
  return "not a mask";
}

long IgnoreList::Find(std::string_view mask, CaseMapping mapping) const {
  for (size_t i = 0; i < masks_.size(); ++i)
    if (FoldEquals(mapping, masks_[i], mask)) return static_cast<long>(i);
  return -1;
}

IgnoreList::Answer IgnoreList::Add(std::string_view typed, CaseMapping mapping) {
  Answer answer;
  IgnoreMaskResult full = FullIgnoreMask(typed);
  if (!full.mask) {
    answer.fault = full.fault;
    return answer;
  }
  answer.mask = std::move(*full.mask);
  if (const long at = Find(answer.mask, mapping); at >= 0) {
    // Named as the list holds it.
    answer.mask = masks_[at];
    answer.change = Change::kAlready;
    return answer;
  }
  const size_t bytes = textBytes_ + (masks_.empty() ? 0 : 1) + answer.mask.size();
  if (masks_.size() >= QELVO_IGNORE_MASKS_MAX || bytes > QELVO_IGNORE_TEXT_MAX) {
    answer.change = Change::kFull;
    return answer;
  }
  masks_.push_back(answer.mask);
  textBytes_ = bytes;
  answer.change = Change::kAdded;
  return answer;
}

IgnoreList::Answer IgnoreList::Remove(std::string_view typed, CaseMapping mapping) {
  Answer answer;
  IgnoreMaskResult full = FullIgnoreMask(typed);
  if (!full.mask) {
    answer.fault = full.fault;
    return answer;
  }
  answer.mask = std::move(*full.mask);
  const long at = Find(answer.mask, mapping);
  if (at < 0) {
    answer.change = Change::kNotThere;
    return answer;
  }
  // Named as it was added: that is what the user saw in the list.
  answer.mask = masks_[at];
  textBytes_ -= masks_[at].size() + (masks_.size() > 1 ? 1 : 0);
  masks_.erase(masks_.begin() + at);
  answer.change = Change::kRemoved;
  return answer;
}

bool IgnoreList::Matches(std::string_view nick, std::string_view user, std::string_view host,
                         CaseMapping mapping) const {
  if (masks_.empty()) return false;
  std::string name;
  name.reserve(nick.size() + user.size() + host.size() + 2);
  name.append(nick).append("!").append(user).append("@").append(host);
  return std::any_of(masks_.begin(), masks_.end(),
                     [&](const std::string& mask) { return WildcardMatch(mask, name, mapping); });
}

std::string IgnoreList::Text() const {
  std::string text;
  text.reserve(textBytes_);
  for (const std::string& mask : masks_) {
    if (!text.empty()) text += ' ';
    text += mask;
  }
  return text;
}

IgnoreList IgnoreList::FromText(std::string_view text, CaseMapping mapping, size_t* dropped) {
  IgnoreList list;
  size_t left = 0;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const size_t end = std::min(text.find(' ', at), text.size());
    if (list.Add(text.substr(at, end - at), mapping).change != Change::kAdded) ++left;
    at = end;
  }
  if (dropped) *dropped = left;
  return list;
}
