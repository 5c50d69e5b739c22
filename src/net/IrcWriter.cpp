#include "net/IrcWriter.h"

#include <algorithm>

#include "net/IPConnection.h"
#include "platform/kernel/Log.h"
#include "platform/text/TextEncoding.h"

namespace {
constexpr int32 kThreadPriority = 10;
}  // namespace

irc_writer::irc_writer(std::atomic<uint32>* encoding, IPConnection* connection, LinkGate* gate,
                       int32 generation)
    : BLooper("IRCWRITER:LOCK", kThreadPriority, kCapacity),
      encoding(encoding),
      connection(connection),
      gate(gate),
      generation(generation) {
  wire[0] = out[0] = '\0';
}

void irc_writer::Start() {
  running.store(true);
  if (Run() < 0) running.store(false);
}

void irc_writer::Stop() {
  if (running.load()) PostMessage(B_QUIT_REQUESTED);
}

bool irc_writer::QuitRequested() {
  running.store(false);
  return true;
}

void irc_writer::DispatchMessage(BMessage* message, BHandler* handler) {
  if (message->what == QeSM) {
    const char* raw = nullptr;
    if (message->FindString(QELVO_RAW, &raw) != B_OK || !raw) {
      if (gate) gate->queued.fetch_sub(1);
      Log(LogLevel::kError, "writer: request without a line, ignored");
      return;
    }
    bool urgent = false;
    message->FindBool(QELVO_URGENT, &urgent);
    if (!urgent) {
      paced.emplace_back(raw);
      Pump();
      return;
    }
    // QUIT ends the link: what still waits would never be read.
    if (LineCommandIs(raw, "QUIT") && !paced.empty()) {
      if (gate) {
        gate->queued.fetch_sub(static_cast<int32>(paced.size()));
        gate->discarded.fetch_add(static_cast<uint32>(paced.size()));
      }
      Log(LogLevel::kInfo, "writer: %zu waiting lines not sent, QUIT first", paced.size());
      paced.clear();
      Pump();
    }
    if (gate) gate->queued.fetch_sub(1);
    WriteRequest(raw);
    return;
  }
  if (message->what == QELVO_PACE_WAKE) {
    wakePending = false;
    Pump();
    return;
  }
  if (message->what == QELVO_FLUSH_MARKER) {
    int32 done = -1;
    if (message->FindInt32(QELVO_FLUSH_SEM, &done) == B_OK) {
      flushWaiters.push_back(done);
      Pump();
    }
    return;
  }
  BLooper::DispatchMessage(message, handler);
}

void irc_writer::Pump() {
  if (gate) bucket.Configure(gate->sendBurst.load(), gate->sendInterval.load());
  while (!paced.empty()) {
    const bigtime_t wait = bucket.Take(system_time());
    if (wait > 0) {
      if (!wakePending) {
        BMessage wake(QELVO_PACE_WAKE);
        wakePending = PostDelayed(&wake, wait) == B_OK;
      }
      return;
    }
    const std::string line = std::move(paced.front());
    paced.pop_front();
    if (gate) gate->queued.fetch_sub(1);
    WriteRequest(line.c_str());
  }
  for (const int32 done : flushWaiters) release_sem(done);
  flushWaiters.clear();
}

void irc_writer::WriteRequest(const char* raw) {
  const uint32 set = gate && gate->utf8Only.load() ? B_UTF8_CONVERSION : encoding->load();
  const uint32 prefix = gate ? gate->relayPrefix.load() : LinkGate::kRelayPrefixGuess;
  // A message the server could not relay whole goes out as several lines;
  // none longer than a line we can write.
  const size_t lineMax = std::min<size_t>(gate ? gate->relayedLineMax.load() : QELVO_RELAYED_LINE_MAX,
                                          QELVO_SEND_TEXT_MAX + 2);
  if (SplitLongMessage(raw, set, prefix, &text, &pieces, lineMax)) {
    for (const MessagePiece& piece : pieces)
      if (!Write(text.c_str(), piece.line.data(), static_cast<int32>(piece.line.size()))) return;
    return;
  }
  const int32 length = WireLineFromRaw(raw, set, &scratch, wire, out);
  Write(wire, out, length);
}

bool irc_writer::Write(const char* text, const char* bytes, int32 length) {
  if (LogEnabled(LogLevel::kTrace)) {
    diagnostic.clear();
    AppendOutgoingDiagnostic(&diagnostic, text, bytes, static_cast<size_t>(length - 2));
    Log(LogLevel::kTrace, "writer: sending <%s>", diagnostic.c_str());
  }
  if (!connection) return false;
  std::unique_lock<std::mutex> own;
  if (gate) own = std::unique_lock<std::mutex>(gate->m);
  // A writer asked to quit never reaches a connection opened after its own.
  if (gate && gate->current != generation) return false;
  int32 sent = 0;
  while (sent < length) {
    const int32 n = connection->Write(bytes + sent, length - sent);
    if (n <= 0) return false;  // the connection has closed
    sent += n;
  }
  return true;
}
