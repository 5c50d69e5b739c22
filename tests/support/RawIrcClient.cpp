/*
 * Speaks IRC line by line over one socket, which Connect must open first. Reading goes through
 * ReadLine, which also answers the server's PING, so Register and WaitFor keep the link alive
 * while they wait.
 */
#include "support/RawIrcClient.h"

namespace {

using Clock = std::chrono::steady_clock;

Millis Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  // Stops at zero: a deadline 30 ms past gives 0, not -30.
  return left.count() > 0 ? left : Millis(0);
}

}  // namespace

bool RawIrcClient::Connect(const std::string& address, int port, Millis timeout) {
  socket_ = TestSocket::Connect(address, port, timeout);
  return socket_.ok();
}

bool RawIrcClient::Register(const std::string& nick, const std::string& password, Millis timeout) {
  if (!password.empty() && !SendLine("PASS " + password)) return false;
  // The first failed send ends the chain. The timeout bounds only the wait for the welcome.
  return SendLine("NICK " + nick) && SendLine("USER " + nick + " 0 * :" + nick) &&
         WaitFor(" 001 ", nullptr, timeout);
}

bool RawIrcClient::SendLine(std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  return socket_.Send(bytes);
}

bool RawIrcClient::ReadLine(std::string* line, Millis timeout) {
  if (!socket_.ReadLine(line, timeout)) return false;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  // Keeps what follows the space as it is: "PING :abc" is answered with "PONG :abc".
  if (line->compare(0, 5, "PING ") == 0) SendLine("PONG " + line->substr(5));
  return true;
}

bool RawIrcClient::WaitFor(std::string_view needle, std::string* line, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  // Lines without the needle are consumed, so waits must follow the order in which the server
  // sends.
  while (Clock::now() <= deadline && ReadLine(&got, Left(deadline))) {
    if (got.find(needle) != std::string::npos) {
      if (line) *line = got;
      return true;
    }
  }
  return false;
}

void RawIrcClient::Close() { socket_.Close(); }
