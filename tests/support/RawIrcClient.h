// A bare IRC client for tests: a second user beside the client under test,
// talking to a real server line by line. Every wait ends at a deadline.
//
//   RawIrcClient bob;
//   ASSERT_TRUE(bob.Connect(server.host(), server.port()));
//   ASSERT_TRUE(bob.Register("bob"));                // PASS?, NICK, USER, waits for 001
//   bob.SendLine("JOIN #lobby");
//   ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :hello", &line));
#pragma once

#include <string>
#include <string_view>

#include "support/TestSocket.h"

class RawIrcClient {
 public:
  // Connects to a numeric address.
  bool Connect(const std::string& address, int port, Millis timeout = kTestWait);
  // Sends PASS (when password is not empty), NICK and USER, then waits for
  // the 001 welcome.
  bool Register(const std::string& nick, const std::string& password = "",
                Millis timeout = kTestWait);
  // Sends one line; CR LF is appended.
  bool SendLine(std::string_view line);
  // The next line without its CR LF. A server PING is answered on the way
  // (and still returned).
  bool ReadLine(std::string* line, Millis timeout = kTestWait);
  // Reads lines until one contains needle; that line goes to *line.
  bool WaitFor(std::string_view needle, std::string* line = nullptr, Millis timeout = kTestWait);
  void Close();

  TestSocket& socket() { return socket_; }

 private:
  TestSocket socket_;
};
