/*
 * Picks out commands to services that carry a secret and builds the masked text to show.
 * MaskServicesSecret checks the target first, then reads words with NextWord, whose position marks
 * how much of the text stays visible.
 */
#include "core/ServiceSecrets.h"

#include <strings.h>

#include <initializer_list>

namespace {

// The sizes are compared first because the views need not end in a zero byte.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The word at *at (after its blanks), moving *at past it.
std::string_view NextWord(std::string_view text, size_t* at) {
  size_t start = text.find_first_not_of(' ', *at);
  if (start == std::string_view::npos) start = text.size();
  size_t end = text.find(' ', start);
  if (end == std::string_view::npos) end = text.size();
  *at = end;
  return text.substr(start, end - start);
}

}  // namespace

bool IsServicesNick(std::string_view target) {
  // A nick of just "Serv" does not count; something must stand before it.
  return target.size() > 4 && SameWord(target.substr(target.size() - 4), "serv");
}

std::string MaskServicesSecret(std::string_view target, std::string_view text) {
  if (!IsServicesNick(target)) return std::string(text);
  size_t at = 0;
  const std::string_view command = NextWord(text, &at);
  bool secret = false;
  for (std::string_view word : {"IDENTIFY", "REGISTER", "GHOST", "RECOVER", "GROUP"})
    secret = secret || SameWord(command, word);
  if (!secret && SameWord(command, "SET")) secret = SameWord(NextWord(text, &at), "PASSWORD");
  // Nothing after the words: nothing to hide.
  if (!secret || text.find_first_not_of(' ', at) == std::string_view::npos) return std::string(text);
  // "SET PASSWORD abc def" becomes "SET PASSWORD ****": one fixed mask, whatever the number or
  // length of the hidden words.
  return std::string(text.substr(0, at)) + " ****";
}
