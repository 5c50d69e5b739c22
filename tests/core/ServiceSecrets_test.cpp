#include "core/ServiceSecrets.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceSecrets, MasksThePasswordWordsToServicesOnly) {
  const struct {
    const char* target;
    const char* text;
    const char* shown;
  } cases[] = {
      {"NickServ", "identify secret123", "identify ****"},
      {"nickserv", "IDENTIFY ann secret123", "IDENTIFY ****"},
      {"NICKSERV", "Register pw ann@example.org", "Register ****"},
      {"NickServ", "ghost ann pw", "ghost ****"},
      {"NickServ", "recover ann pw", "recover ****"},
      {"NickServ", "group ann pw", "group ****"},
      {"NickServ", "set password hunter2", "set password ****"},
      {"NickServ", "SET  Password  two words", "SET  Password ****"},
      {"ChanServ", "identify #lobby pw", "identify ****"},
      {"NickServ", "  identify pw", "  identify ****"},
      // Nothing secret, or nothing after the word.
      {"NickServ", "set email ann@example.org", "set email ann@example.org"},
      {"NickServ", "set", "set"},
      {"NickServ", "identify", "identify"},
      {"NickServ", "identify   ", "identify   "},
      {"NickServ", "info ann", "info ann"},
      {"NickServ", "identifyx pw", "identifyx pw"},
      {"NickServ", "", ""},
      // Not a services nick.
      {"bob", "identify secret123", "identify secret123"},
      {"Serv", "identify pw", "identify pw"},
      {"NickServer", "identify pw", "identify pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.text);
    EXPECT_EQ(MaskServicesSecret(c.target, c.text), c.shown);
  }
}

}  // namespace
