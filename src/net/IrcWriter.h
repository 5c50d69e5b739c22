// The writer of the server link: a looper with a queue of 100 requests that
// writes each QeSM's line to the connection, while the connection it was
// made for is the open one. Urgent lines go out at once; the others wait in
// one queue, in order, paced by a token bucket.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/QelvoEvents.h"
#include "net/SendBucket.h"
#include "net/WireLine.h"
#include "platform/app/BLooper.h"

class IPConnection;

// Lets a writer write only while its own connection is the open one.
struct LinkGate {
  std::mutex m;
  int32 current = 0;  // generation of the open connection; 0 when none
  // Lines posted to the writer and not yet taken off its queue.
  std::atomic<int32> queued{0};
  // Bytes of ":nick!user@host " the server puts before our lines when it
  // relays them; long messages are cut to fit behind it.
  std::atomic<uint32> relayPrefix{kRelayPrefixGuess};
  static constexpr uint32 kRelayPrefixGuess = 2 + 30 + 63;
  // The longest line the server relays (its LINELEN), CR LF included.
  std::atomic<uint32> relayedLineMax{QELVO_RELAYED_LINE_MAX};
  // The server said it takes only UTF-8.
  std::atomic<bool> utf8Only{false};
  // The pace of the lines that are not urgent: a burst, then one line an
  // interval (µs); an interval of 0 sends them as they come.
  std::atomic<uint32> sendBurst{5};
  std::atomic<bigtime_t> sendInterval{0};
  // Paced lines a QUIT overtook and that were never sent.
  std::atomic<uint32> discarded{0};
};

// A QeSM with this field true is urgent: it goes before the paced lines.
inline constexpr const char* QELVO_URGENT = "QELVO:URGENT";
// The writer's own wake-up once the bucket has a token again.
inline constexpr uint32 QELVO_PACE_WAKE = QvFourCC("QePW");

// Queued behind the lines a Flush waits for; carries the semaphore to release.
inline constexpr uint32 QELVO_FLUSH_MARKER = QvFourCC("QeFL");
inline constexpr const char* QELVO_FLUSH_SEM = "QELVO:FLUSH";

class irc_writer : public BLooper {
 public:
  static constexpr int32 kCapacity = 100;

  // Writes to connection only while gate->current equals generation.
  explicit irc_writer(std::atomic<uint32>* encoding, IPConnection* connection = nullptr,
                      LinkGate* gate = nullptr, int32 generation = 0);

  // Starts the looper.
  void Start();
  // Asks a started writer to quit once what is queued before is done.
  void Stop();
  bool QuitRequested() override;
  void DispatchMessage(BMessage* message, BHandler* handler) override;

 private:
  void WriteRequest(const char* raw);
  // Writes the paced lines the bucket lets go now; asks to be woken for the rest.
  void Pump();
  // Writes one line's bytes (CR LF included); text is the line before the
  // character-set conversion, for the diagnostic. False once it cannot.
  bool Write(const char* text, const char* bytes, int32 length);

  std::atomic<bool> running{false};
  std::atomic<uint32>* encoding;
  IPConnection* connection;
  LinkGate* gate;
  int32 generation;
  std::string scratch;
  std::string diagnostic;
  std::string text;
  std::vector<MessagePiece> pieces;
  std::deque<std::string> paced;
  SendBucket bucket;
  bool wakePending = false;
  std::vector<int32> flushWaiters;  // released once the paced lines are out
  char wire[QELVO_SEND_LINE_SIZE];
  char out[QELVO_SEND_LINE_SIZE];
};
