#include "net/IrcReader.h"

#include <cstring>

#include "core/MessageTags.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "net/IPConnection.h"
#include "net/WireLine.h"
#include "platform/app/FlowLimit.h"
#include "platform/kernel/Log.h"
#include "platform/text/TextEncoding.h"

namespace {
constexpr int32 kThreadPriority = 10;
// Lines posted before the server window is woken for them, at most; fewer
// when the reader would wait for the server first.
constexpr int32 kWakeEvery = 128;
}  // namespace

// What one reader thread uses; the thread is handed its own, so a thread let
// go never touches what a later Start set up.
struct irc_reader::Run {
  irc_reader* owner = nullptr;  // outlives the thread: its destructor joins it
  thread_id thread = -1;
  int32 generation = 0;
  IPConnection* connection = nullptr;
  BMessenger messenger;
  std::shared_ptr<FlowLimit> flow = std::make_shared<FlowLimit>(kInFlight);
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::string diagnostic;
  char line[QELVO_READ_LINE16_SIZE];
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];

  void Cancel() {
    stop.store(true);
    flow->Interrupt();
  }
};

irc_reader::irc_reader(std::atomic<uint32>* encoding) : encoding(encoding) {}

irc_reader::~irc_reader() {
  Stop();
  std::vector<std::shared_ptr<Run>> left;
  {
    std::lock_guard<std::mutex> g(lock);
    left.swap(runs);
  }
  for (auto& run : left) wait_for_thread(run->thread, nullptr);
}

void irc_reader::SetMessenger(BMessenger value) {
  if (!value.IsValid()) {
    Log(LogLevel::kError, "reader: an invalid messenger was given, ignored");
    return;
  }
  messenger = value;
}

void irc_reader::Start(IPConnection* connection, int32 generation) {
  std::lock_guard<std::mutex> g(lock);
  ReapFinished();
  if (current) current->Cancel();
  current = nullptr;
  thread = -1;

  lastArrival.store(system_time(), std::memory_order_relaxed);
  auto run = std::make_shared<Run>();
  run->owner = this;
  run->generation = generation;
  run->connection = connection;
  run->messenger = messenger;
  const thread_id id = spawn_thread(Main, "IRCIO", kThreadPriority, run.get());
  if (id < 0) return;
  run->thread = id;
  runs.push_back(run);
  current = run;
  thread = id;
  resume_thread(id);
}

void irc_reader::Cancel() {
  std::lock_guard<std::mutex> g(lock);
  if (current) current->Cancel();
}

void irc_reader::Stop() {
  Cancel();
  // Waits for a ReadLine in progress, never for an event to be handled.
  { std::lock_guard<std::mutex> r(reading); }
  std::lock_guard<std::mutex> g(lock);
  current = nullptr;
  thread = -1;
}

bool irc_reader::IsWaitingForRoom() const {
  auto* self = const_cast<irc_reader*>(this);
  std::lock_guard<std::mutex> g(self->lock);
  return current && current->flow->IsWaiting();
}

void irc_reader::ReapFinished() {
  for (auto it = runs.begin(); it != runs.end();) {
    if ((*it)->finished.load()) {
      wait_for_thread((*it)->thread, nullptr);
      it = runs.erase(it);
    } else {
      ++it;
    }
  }
}

int32 irc_reader::Main(void* data) {
  auto* run = static_cast<Run*>(data);
  const int32 status = ReadLoop(run);
  run->finished.store(true);
  return status;
}

int32 irc_reader::ReadLoop(Run* run) {
  std::atomic<uint32>* encoding = run->owner->encoding;
  // A run of lines already at hand costs the server window one wake-up:
  // it is woken before any wait for bytes or room, and at the end.
  BWakeBatch wakes;
  int32 held = 0;
  for (;;) {
    if (++held >= kWakeEvery) {
      BWakeBatch::Flush();
      held = 0;
    }
    int32 length = 0;
    int32 result;
    int32 size;
    bool wide;
    uint32 set;
    {
      // Held while reading, so Stop either waits for this read or is seen here.
      std::lock_guard<std::mutex> r(run->owner->reading);
      if (run->stop.load() || !run->connection) return 0;
      // The set is read once the line has begun to arrive, so a change made
      // while the reader waited frames and converts the next line; UCS-2 is
      // framed in two-byte units, its text holding NUL bytes. A change while
      // a line is half read (SetEncoding wakes the wait) gives its bytes back
      // and they are framed again the new way: 0 comes back, and nothing is
      // lost or left waiting for a line end the server never sends.
      run->connection->WaitForInput();
      set = encoding->load();
      wide = set == B_UNICODE_CONVERSION;
      size = wide ? QELVO_READ_LINE16_SIZE : QELVO_READ_LINE_SIZE;
      if (wide) {
        result = run->connection->ReadLine16(run->line, size, &length, encoding, set);
      } else {
        result = run->connection->ReadLine(run->line, size, encoding, set);
        length = static_cast<int32>(std::strlen(run->line));
      }
    }
    if (run->stop.load()) return 0;
    // Cheap enough for every line: the server window reads it once a period.
    if (result >= 0) run->owner->lastArrival.store(system_time(), std::memory_order_relaxed);
    if (result == size) {
      Log(LogLevel::kWarning, "reader: line over %d %s dropped", QELVO_READ_LINE_MAX, wide ? "units" : "bytes");
      continue;
    }

    if (result < 0) {
      // After every line read before it, as the last event of this run.
      BMessage lost(QeDC);
      lost.AddInt32(QELVO_CONN, run->generation);
      run->messenger.SendMessage(std::move(lost), run->flow);
      Log(LogLevel::kInfo, "reader: connection lost");
      return 1;
    }

    if (length == 0) continue;
    const int64 arrival = StampNow();
    MarkupFromWireLine(run->line, length, set, run->utf8, run->markup);
    if (LogEnabled(LogLevel::kTrace)) {
      run->diagnostic.clear();
      // The line as it came, codes and all, not the markup made of it.
      AppendTerminalSafe(&run->diagnostic, run->utf8, std::strlen(run->utf8));
      Log(LogLevel::kTrace, "reader: <%s>", run->diagnostic.c_str());
    }

    BMessage event = ParseServerLine(run->markup);
    // The tags from the line as it came: markup would change their values.
    AddLineTags(&event, run->utf8, arrival);
    event.AddInt32(QELVO_CONN, run->generation);
    if (run->stop.load()) return 0;
    // Waits while the whole limit is out; a Stop ends the wait.
    if (run->messenger.SendMessage(std::move(event), run->flow) == B_INTERRUPTED) return 0;
  }
}
