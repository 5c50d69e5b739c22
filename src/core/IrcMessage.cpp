/*
 * Turns one IRC line into an IrcMessage and back, and cuts up sources and comma lists. Parsing
 * moves one position forward through tags, source, command and parameters, each ending at the next
 * space except a trailing parameter, and gives up with nullopt where the form breaks. Writing goes
 * in the same order and filters each piece as it is appended, so no field can end the line early.
 * Calls share no state, and results own copies of the text they were given as views.
 */
#include "core/IrcMessage.h"

#include <cstring>
#include <unordered_map>

namespace {

// Past this many tags a key index beats the linear search for duplicates.
constexpr size_t kLinearTagSearch = 16;

size_t SkipSpaces(std::string_view line, size_t pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return pos;
}

size_t FindSpace(std::string_view line, size_t pos) {
  size_t space = line.find(' ', pos);
  return space == std::string_view::npos ? line.size() : space;
}

std::string UnescapeTagValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // Stepping onto the escaped byte uses up the pair, so two backslashes and a colon give one
    // backslash and a plain colon, not a semicolon.
    if (++i == value.size()) break;  // a lone backslash at the end goes
    switch (value[i]) {
      case ':': out += ';'; break;
      case 's': out += ' '; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: out += value[i]; break;  // "\\" included
    }
  }
  return out;
}

void ParseTags(std::string_view block, std::vector<std::pair<std::string, std::string>>* tags) {
  std::unordered_map<std::string, size_t> index;  // filled only once there are many tags
  size_t start = 0;
  // With "a;" the second pass has start equal to the size, reads an empty entry and skips it;
  // start then passes the size and the loop ends. An empty block takes one such pass.
  while (start <= block.size()) {
    size_t end = block.find(';', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view entry = block.substr(start, end - start);
    start = end + 1;

    size_t equals = entry.find('=');
    std::string_view key = entry.substr(0, equals);
    if (key.empty()) continue;
    std::string value = equals == std::string_view::npos ? std::string() : UnescapeTagValue(entry.substr(equals + 1));

    size_t found = tags->size();
    if (tags->size() < kLinearTagSearch) {
      for (size_t i = 0; i < tags->size(); ++i)
        if ((*tags)[i].first == key) found = i;
    } else {
      // Built once, when the 17th distinct key may be coming, from the tags gathered so far.
      // Positions stay valid because tags are only appended or changed in place.
      if (index.empty())
        for (size_t i = 0; i < tags->size(); ++i) index.emplace((*tags)[i].first, i);
      auto it = index.find(std::string(key));
      if (it != index.end()) found = it->second;
    }
    if (found < tags->size()) {
      (*tags)[found].second = std::move(value);
      continue;
    }
    tags->emplace_back(std::string(key), std::move(value));
    // Once built, the index must learn every new key, or a later repeat of it would be added as a
    // second tag. While it is empty the linear search needs no help.
    if (!index.empty()) index.emplace(std::string(key), tags->size() - 1);
  }
}

bool IsLineBreakOrNul(char c) { return c == '\0' || c == '\r' || c == '\n'; }

void AppendClean(std::string* out, std::string_view text) {
  for (char c : text)
    if (!IsLineBreakOrNul(c)) *out += c;
}

void AppendEscapedTagValue(std::string* out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case ';': *out += "\\:"; break;
      case ' ': *out += "\\s"; break;
      case '\\': *out += "\\\\"; break;
      case '\r': *out += "\\r"; break;
      case '\n': *out += "\\n"; break;
      case '\0': break;
      default: *out += c; break;
    }
  }
}

std::string CleanTagKey(std::string_view key) {
  std::string out;
  for (char c : key)
    if (!IsLineBreakOrNul(c) && c != ' ' && c != ';' && c != '=') out += c;
  return out;
}

}  // namespace

std::optional<IrcMessage> ParseIrcMessage(std::string_view line) {
  for (char c : {'\0', '\r', '\n'})
    if (std::memchr(line.data(), c, line.size())) return std::nullopt;

  IrcMessage message;
  message.params.reserve(8);  // one allocation for most lines
  size_t pos = SkipSpaces(line, 0);

  if (pos < line.size() && line[pos] == '@') {
    size_t end = FindSpace(line, pos);
    ParseTags(line.substr(pos + 1, end - pos - 1), &message.tags);
    pos = SkipSpaces(line, end);
  }

  if (pos < line.size() && line[pos] == ':') {
    size_t end = FindSpace(line, pos);
    if (end == pos + 1) return std::nullopt;
    message.source.assign(line.substr(pos + 1, end - pos - 1));
    pos = SkipSpaces(line, end);
  }

  // Reached after the optional pieces, so this also refuses a line that ends with its tags or
  // source, and a second '@' or ':' piece where the command belongs.
  if (pos == line.size() || line[pos] == ':' || line[pos] == '@') return std::nullopt;
  size_t end = FindSpace(line, pos);
  message.command.assign(line.substr(pos, end - pos));
  pos = end;

  for (;;) {
    pos = SkipSpaces(line, pos);
    if (pos == line.size()) break;
    if (line[pos] == ':') {
      // Takes the rest of the line whole, spaces and further colons included, so nothing can
      // follow it.
      message.params.emplace_back(line.substr(pos + 1));
      break;
    }
    end = FindSpace(line, pos);
    message.params.emplace_back(line.substr(pos, end - pos));
    pos = end;
  }
  return message;
}

std::string SerializeIrcMessage(const IrcMessage& message) {
  std::string out;
  // Room for the colon and blank of the source and the colon of the last parameter, with a byte to
  // spare. Tags are not counted, so the string may still grow.
  size_t size = message.source.size() + message.command.size() + 4;
  for (const std::string& param : message.params) size += param.size() + 1;
  out.reserve(size);

  bool anyTag = false;
  for (const auto& [rawKey, value] : message.tags) {
    std::string key = CleanTagKey(rawKey);
    if (key.empty()) continue;
    out += anyTag ? ';' : '@';
    anyTag = true;
    out += key;
    if (!value.empty()) {
      out += '=';
      AppendEscapedTagValue(&out, value);
    }
  }
  if (anyTag) out += ' ';

  size_t sourceStart = out.size();
  out += ':';
  AppendClean(&out, message.source);
  // Tested after cleaning: a source of only CR, LF or NUL bytes leaves a bare ':', which would
  // read back as an empty source and be refused.
  if (out.size() == sourceStart + 1)
    out.pop_back();  // no source, or nothing left of it
  else
    out += ' ';
  AppendClean(&out, message.command);

  for (size_t i = 0; i < message.params.size(); ++i) {
    out += ' ';
    size_t start = out.size();
    AppendClean(&out, message.params[i]);
    if (i + 1 < message.params.size()) continue;
    // Judged on the cleaned text, not the raw parameter: a CR followed by ":x" is cleaned to ":x"
    // and needs the extra colon. The insert may move the buffer, so last must not be used after
    // it.
    std::string_view last = std::string_view(out).substr(start);
    if (last.empty() || last.front() == ':' || last.find(' ') != std::string_view::npos) out.insert(start, 1, ':');
  }
  return out;
}

IrcSource SplitIrcSource(std::string_view source) {
  IrcSource split;
  size_t nickEnd = source.find_first_of("!@");
  split.nick.assign(source.substr(0, nickEnd));
  if (nickEnd == std::string_view::npos) return split;
  // Searching from nickEnd finds the '@' that ended the nick itself, as in "ann@h". For "ann!u@h"
  // nickEnd is 3 and hostStart 5, so the user is 5 - 3 - 1 = 1 byte.
  size_t hostStart = source.find('@', nickEnd);
  if (source[nickEnd] == '!') {
    split.user.assign(source.substr(nickEnd + 1, hostStart == std::string_view::npos ? std::string_view::npos : hostStart - nickEnd - 1));
  }
  if (hostStart != std::string_view::npos) split.host.assign(source.substr(hostStart + 1));
  return split;
}

std::vector<std::string> SplitCommas(std::string_view list) {
  std::vector<std::string> items;
  size_t from = 0;
  for (size_t comma; (comma = list.find(',', from)) != std::string_view::npos; from = comma + 1)
    items.emplace_back(list.substr(from, comma - from));
  // What follows the last comma, even when empty: "a," gives "a" and "", and an empty list gives
  // one empty item.
  items.emplace_back(list.substr(from));
  return items;
}
