#include "net/Qelvo_lib.h"

#include <cstdio>
#include <cstring>

#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "platform/kernel/Log.h"
#include "platform/text/TextEncoding.h"
#include "platform/text/Utf8.h"

namespace {

constexpr int32 kThreadPriority = 10;
constexpr int32 kWriterCapacity = 100;
// Automatic answers are refused once this many lines wait for the writer.
constexpr int32 kAutomaticReserve = kWriterCapacity / 2;
constexpr int32 kDefaultPort = 6667;

// Queued behind the lines a Flush waits for; carries the semaphore to release.
constexpr uint32 kFlushMarker = QvFourCC("QeFL");
constexpr const char* kFlushField = "QELVO:FLUSH";

// A QeCO's attempt and Open's result.
constexpr const char* kAttemptField = "QELVO:ATTEMPT";
constexpr const char* kOpenField = "QELVO:OPEN";


}  // namespace

// ---- irc_io

Qelvo::irc_io::irc_io(std::atomic<uint32>* encoding)
    : thread(-1),
      lock(create_sem(1, "IRCIO:LOCK")),
      connection(nullptr),
      name("IRCIO_DEF"),
      encoding(encoding) {}

Qelvo::irc_io::~irc_io() {
  Stop();
  delete_sem(lock);
}

int32 Qelvo::irc_io::thread_func(void* data) {
  return static_cast<irc_io*>(data)->real_thread_func();
}

// The reader and the writer run their own loops; the base has nothing to do.
int32 Qelvo::irc_io::real_thread_func() { return 0; }

void Qelvo::irc_io::SetConnection(IPConnection* value) {
  acquire_sem(lock);
  connection = value;
  release_sem(lock);
}

// The base thread returns at once, so waiting for it stands in for ending it.
void Qelvo::irc_io::Start() {
  Stop();
  acquire_sem(lock);
  thread = spawn_thread(thread_func, "IRCIO", kThreadPriority, this);
  if (thread >= 0)
    resume_thread(thread);
  else
    thread = -1;
  release_sem(lock);
}

void Qelvo::irc_io::Stop() {
  acquire_sem(lock);
  const thread_id old = thread;
  thread = -1;
  release_sem(lock);
  if (old >= 0 && old != find_thread(nullptr)) wait_for_thread(old, nullptr);
}

// ---- irc_reader

// What one reader thread uses. The thread holds it by a shared pointer, so a
// thread that was let go while it waits for a delivery never touches state
// that a later Start changed.
struct Qelvo::irc_reader::Run {
  thread_id thread = -1;
  int32 generation = 0;
  IPConnection* connection = nullptr;
  BMessenger messenger;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::string diagnostic;
  char line[QELVO_READ_LINE16_SIZE];
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
};

Qelvo::irc_reader::irc_reader(std::atomic<uint32>* encoding) : irc_io(encoding) {
  name = "IRCIO_READER";
}

Qelvo::irc_reader::~irc_reader() {
  Stop();
  // Threads let go earlier end by themselves once their delivery returns
  // (the server window fails pending deliveries before it destroys the link).
  acquire_sem(lock);
  std::vector<std::shared_ptr<Run>> left = runs;
  release_sem(lock);
  for (auto& run : left) wait_for_thread(run->thread, nullptr);
  acquire_sem(lock);
  runs.clear();
  release_sem(lock);
}

void Qelvo::irc_reader::SetMessenger(BMessenger value) {
  if (!value.IsValid()) {
    Log(LogLevel::kError, "reader: an invalid messenger was given, ignored");
    return;
  }
  messenger = value;
}

void Qelvo::irc_reader::SetGeneration(int32 value) { generation = value; }

void Qelvo::irc_reader::Start() {
  acquire_sem(lock);
  ReapFinished();
  if (current) current->stop.store(true);
  current = nullptr;
  thread = -1;

  auto run = std::make_shared<Run>();
  run->generation = generation;
  run->connection = connection;
  run->messenger = messenger;
  const thread_id id = spawn_thread(thread_func, "IRCIO", kThreadPriority, this);
  if (id >= 0) {
    run->thread = id;
    runs.push_back(run);
    current = run;
    thread = id;
    resume_thread(id);
  }
  release_sem(lock);
}

void Qelvo::irc_reader::Cancel() {
  if (current) current->stop.store(true);
}

void Qelvo::irc_reader::Stop() {
  Cancel();
  // Taking the lock waits for a ReadLine in progress, never for a delivery.
  acquire_sem(lock);
  current = nullptr;
  thread = -1;
  release_sem(lock);
}

void Qelvo::irc_reader::ReapFinished() {
  for (auto it = runs.begin(); it != runs.end();) {
    if ((*it)->finished.load()) {
      wait_for_thread((*it)->thread, nullptr);
      it = runs.erase(it);
    } else {
      ++it;
    }
  }
}

int32 Qelvo::irc_reader::real_thread_func() {
  std::shared_ptr<Run> run;
  const thread_id self = find_thread(nullptr);
  acquire_sem(lock);
  for (auto& r : runs)
    if (r->thread == self) run = r;
  release_sem(lock);
  if (!run) return 0;
  const int32 status = ReadLoop(run.get());
  run->finished.store(true);
  return status;
}

int32 Qelvo::irc_reader::ReadLoop(Run* run) {
  for (;;) {
    // Under the lock, so Stop either waits for this read or is seen here.
    acquire_sem(lock);
    if (run->stop.load() || !run->connection) {
      release_sem(lock);
      return 0;
    }
    // The set is read once the line has begun to arrive, so a change made
    // while the reader waited frames and converts the next line; UCS-2 is
    // framed in two-byte units, its text holding NUL bytes. A change while
    // a line is half read (SetEncoding wakes the wait) gives its bytes back
    // and they are framed again the new way: 0 comes back, and nothing is
    // lost or left waiting for a line end the server never sends.
    run->connection->WaitForInput();
    const uint32 set = encoding->load();
    const bool wide = set == B_UNICODE_CONVERSION;
    const int32 size = wide ? QELVO_READ_LINE16_SIZE : QELVO_READ_LINE_SIZE;
    int32 length = 0;
    int32 result;
    if (wide) {
      result = run->connection->ReadLine16(run->line, size, &length, encoding, set);
    } else {
      result = run->connection->ReadLine(run->line, size, encoding, set);
      length = static_cast<int32>(std::strlen(run->line));
    }
    release_sem(lock);
    if (run->stop.load()) return 0;
    if (result == size) {
      Log(LogLevel::kWarning, "reader: line over %d %s dropped", QELVO_READ_LINE_MAX, wide ? "units" : "bytes");
      continue;
    }

    BMessage reply;
    if (result < 0) {
      BMessage lost(QeDC);
      lost.AddInt32(QELVO_CONN, run->generation);
      run->messenger.SendMessage(&lost, &reply);
      Log(LogLevel::kInfo, "reader: connection lost");
      return 1;
    }

    if (length == 0) continue;
    const int32 markupLength = MarkupFromWireLine(run->line, length, set, run->utf8, run->markup);
    if (LogEnabled(LogLevel::kTrace)) {
      run->diagnostic.clear();
      AppendTerminalSafe(&run->diagnostic, run->markup, static_cast<size_t>(markupLength));
      Log(LogLevel::kTrace, "reader: <%s>", run->diagnostic.c_str());
    }

    BMessage event = ParseServerLine(run->markup);
    event.AddInt32(QELVO_CONN, run->generation);
    if (run->stop.load()) return 0;
    run->messenger.SendMessage(&event, &reply);
  }
}

// ---- irc_writer

Qelvo::irc_writer::irc_writer(std::atomic<uint32>* encoding, LinkGate* gate, int32 generation)
    : irc_io(encoding),
      BLooper("IRCWRITER:LOCK", kThreadPriority, kWriterCapacity),
      gate(gate),
      generation(generation) {
  name = "IRCIO_WRITER";
  wire[0] = out[0] = '\0';
}

// Runs on the looper's own thread, which the base must not wait for.
Qelvo::irc_writer::~irc_writer() { thread = -1; }

int32 Qelvo::irc_writer::real_thread_func() {
  Start();
  return 0;
}

void Qelvo::irc_writer::Start() {
  running.store(true);
  const thread_id id = Run();
  if (id >= 0)
    thread = id;
  else if (thread < 0)
    running.store(false);
}

void Qelvo::irc_writer::Stop() {
  if (running.load()) PostMessage(B_QUIT_REQUESTED);
}

bool Qelvo::irc_writer::QuitRequested() {
  running.store(false);
  return true;
}

void Qelvo::irc_writer::DispatchMessage(BMessage* message, BHandler* handler) {
  if (message->what == QeSM) {
    if (gate) gate->queued.fetch_sub(1);
    WriteRequest(message);
    return;
  }
  if (message->what == kFlushMarker) {
    int32 done = -1;
    if (message->FindInt32(kFlushField, &done) == B_OK) release_sem(done);
    return;
  }
  BLooper::DispatchMessage(message, handler);
}

void Qelvo::irc_writer::WriteRequest(BMessage* message) {
  acquire_sem(lock);
  const char* raw = nullptr;
  if (message->FindString(QELVO_RAW, &raw) != B_OK || !raw) {
    Log(LogLevel::kError, "writer: request without a line, ignored");
    release_sem(lock);
    return;
  }
  const int32 length = WireLineFromRaw(raw, encoding->load(), &scratch, wire, out);
  if (LogEnabled(LogLevel::kTrace)) {
    diagnostic.clear();
    AppendOutgoingDiagnostic(&diagnostic, wire, out, static_cast<size_t>(length - 2));
    Log(LogLevel::kTrace, "writer: sending <%s>", diagnostic.c_str());
  }

  if (connection) {
    std::unique_lock<std::mutex> own;
    if (gate) own = std::unique_lock<std::mutex>(gate->m);
    // A writer asked to quit never reaches a connection opened after its own.
    if (!gate || gate->current == generation) {
      int32 sent = 0;
      while (sent < length) {
        const int32 n = connection->Write(out + sent, length - sent);
        if (n <= 0) break;  // the connection has closed
        sent += n;
      }
    }
  }
  release_sem(lock);
}

// ---- Qelvo

Qelvo::Qelvo() : encoding(0), writer(nullptr), reader(&encoding) { SetPort(kDefaultPort); }

Qelvo::~Qelvo() { Disconnect(); }

void Qelvo::SetMessenger(BMessenger messenger) { reader.SetMessenger(messenger); }

void Qelvo::SetEncoding(uint32 value) {
  encoding.store(value);
  // A reader waiting inside a line framed the old way frames it again.
  Wake();
}

int32 Qelvo::Connect() {
  Disconnect();
  if (Open() != 0) return 1;
  StartLink();
  return 0;
}

void Qelvo::ConnectAsync(BMessenger reply) {
  Disconnect();
  uint32 attempt = attempts.fetch_add(1) + 1;
  if (attempt == 0) attempt = attempts.fetch_add(1) + 1;
  pendingAttempt = connectorAttempt = attempt;
  connectReply = reply;
  connector = spawn_thread(ConnectorMain, "IRCCONNECT", kThreadPriority, this);
  if (connector >= 0) {
    resume_thread(connector);
    return;
  }
  connector = -1;
  BMessage failed(QeCO);
  failed.AddInt32(kAttemptField, static_cast<int32>(attempt));
  failed.AddInt32(kOpenField, 1);
  reply.SendMessage(&failed);
}

int32 Qelvo::ConnectorMain(void* data) {
  auto* self = static_cast<Qelvo*>(data);
  // Both are set before the thread starts and kept until it is joined.
  const uint32 attempt = self->connectorAttempt;
  BMessage done(QeCO);
  done.AddInt32(kAttemptField, static_cast<int32>(attempt));
  done.AddInt32(kOpenField, self->Open(&self->attempts, attempt));
  // The window's queue has no bound: this never waits for the thread that
  // may be joining this one.
  self->connectReply.SendMessage(&done);
  return 0;
}

int32 Qelvo::FinishConnect(const BMessage* result) {
  int32 attempt = 0;
  int32 open = 1;
  if (!result || result->FindInt32(kAttemptField, &attempt) != B_OK || pendingAttempt == 0 ||
      static_cast<uint32>(attempt) != pendingAttempt)
    return -1;
  result->FindInt32(kOpenField, &open);
  pendingAttempt = 0;
  if (connector >= 0) wait_for_thread(connector, nullptr);
  connector = -1;
  connectReply = BMessenger();
  if (open != 0) return 1;
  StartLink();
  return 0;
}

void Qelvo::StartLink() {
  int32 generation = ++lastGeneration;
  if (generation <= 0) generation = lastGeneration = 1;
  {
    std::lock_guard<std::mutex> g(gate.m);
    gate.current = generation;
  }
  // The last writer has ended: nothing of its queue is left.
  gate.queued.store(0);
  writer = new irc_writer(&encoding, &gate, generation);
  writerLink = BMessenger(writer);
  overflowing = false;

  reader.SetConnection(this);
  writer->SetConnection(this);
  reader.SetGeneration(generation);
  reader.Start();
  writer->Start();
  writerThread = writer->BLooper::Thread();
}

void Qelvo::Disconnect() {
  if (pendingAttempt != 0) {
    // Its Open gives up at the next step; a connection it made is closed below.
    pendingAttempt = 0;
    attempts.fetch_add(1);
    Wake();
    if (connector >= 0) wait_for_thread(connector, nullptr);
    connector = -1;
    connectReply = BMessenger();
  }
  reader.Cancel();
  Close();
  {
    // Taken after the close, which has ended any write in progress.
    std::lock_guard<std::mutex> g(gate.m);
    gate.current = 0;
  }
  reader.Stop();
  if (writer) {
    // Only the messenger is used now: the writer deletes itself once it quits.
    writer = nullptr;
    writerLink.SendMessage(B_QUIT_REQUESTED);
    writerLink = BMessenger();
    // Lines still queued fail at once on the closed connection, so this wait
    // is short; afterwards nothing of the writer touches the link.
    if (writerThread >= 0) wait_for_thread(writerThread, nullptr);
    writerThread = -1;
  }
}

bool Qelvo::Flush(bigtime_t timeout) {
  if (!writer) return true;
  if (timeout < 0) timeout = 0;
  const bigtime_t deadline = system_time() + timeout;
  const sem_id done = create_sem(0, "IRCWRITER:FLUSH");
  BMessage marker(kFlushMarker);
  marker.AddInt32(kFlushField, done);
  bool ok = writerLink.SendMessage(&marker, static_cast<BHandler*>(nullptr), timeout) == B_OK;
  if (ok) {
    const bigtime_t left = deadline - system_time();
    ok = acquire_sem_etc(done, left > 0 ? left : 0) == B_OK;
  }
  // A marker handled later releases a semaphore that is gone: harmless.
  delete_sem(done);
  return ok;
}

status_t Qelvo::Post(const char* line, bigtime_t wait) {
  BMessage request(QeSM);
  request.AddString(QELVO_RAW, line);
  // Counted before the post, so the writer never takes it below zero.
  gate.queued.fetch_add(1);
  const status_t st = writerLink.SendMessage(&request, static_cast<BHandler*>(nullptr), wait);
  if (st != B_OK) gate.queued.fetch_sub(1);
  return st;
}

bool Qelvo::Send(const char* line, SendKind kind) {
  if (!writer || !line) return false;
  if (kind == SendKind::kAutomatic) {
    if (gate.queued.load() < kAutomaticReserve && Post(line, 0) == B_OK) return true;
    ++droppedAnswers;
    Log(LogLevel::kWarning, "writer: queue busy, automatic answer dropped (%u so far)", droppedAnswers);
    return false;
  }
  const status_t st = Post(line, overflowing ? 0 : kSendWait);
  if (st == B_OK) {
    overflowing = false;
    return true;
  }
  // The writer gone (the connection lost meanwhile) is no full queue.
  if (st != B_TIMED_OUT && st != B_WOULD_BLOCK) return false;
  overflowing = true;
  ++dropped;
  Log(LogLevel::kWarning, "writer: queue full, line dropped (%u so far)", dropped);
  return false;
}

bool Qelvo::SendMessage(BMessage* request) {
  if (!request) return false;
  const QvEventFields fields(*request);
  std::string text;
  if (fields.type == QV_PRIVMSG || fields.type == QV_NOTICE) {
    // Built only from values the request has; one without both sends nothing.
    if (fields.receiver && fields.msg) {
      text = fields.type == QV_PRIVMSG ? "PRIVMSG " : "NOTICE ";
      text.append(fields.receiver).append(" :").append(fields.msg);
    }
  } else if (fields.raw) {
    text = fields.raw;
  }
  char line[QELVO_SEND_LINE_SIZE];
  const size_t n = Utf8CutLength(text.data(), text.size(), sizeof line - 1);
  std::memcpy(line, text.data(), n);
  line[n] = '\0';
  return line[0] != '\0' && Send(line);
}

bool Qelvo::IsCurrent(const BMessage* event) const {
  if (!event) return false;
  int32 tag = 0;
  if (event->FindInt32(QELVO_CONN, &tag) != B_OK) return true;
  return tag != 0 && tag == gate.current;
}
