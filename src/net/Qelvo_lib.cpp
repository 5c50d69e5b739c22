#include "net/Qelvo_lib.h"

#include <cstdio>
#include <cstring>

#include "core/QelvoEvents.h"
#include "platform/kernel/Log.h"
#include "platform/text/Utf8.h"

namespace {

constexpr int32 kThreadPriority = 10;
// Automatic answers are refused once this many lines wait for the writer.
constexpr int32 kAutomaticReserve = irc_writer::kCapacity / 2;
constexpr int32 kDefaultPort = 6667;

// A QeCO's attempt and Open's result.
constexpr const char* kAttemptField = "QELVO:ATTEMPT";
constexpr const char* kOpenField = "QELVO:OPEN";
// What a failed TLS attempt tells (TlsFailure).
constexpr const char* kTlsReasonField = "QELVO:TLSREASON";
constexpr const char* kTlsSubjectField = "QELVO:TLSSUBJECT";
constexpr const char* kTlsFingerprintField = "QELVO:TLSFP";
constexpr int32 kTlsFailed = 5;


}  // namespace

// ---- Qelvo

Qelvo::Qelvo() : encoding(0), writer(nullptr), reader(&encoding) {
  connection.SetPort(kDefaultPort);
  // The reader holds back the server window's wake-ups while lines are at hand.
  connection.SetReadWaitHook(&BWakeBatch::Flush);
}

Qelvo::~Qelvo() { Disconnect(); }

void Qelvo::SetMessenger(BMessenger messenger) { reader.SetMessenger(messenger); }

void Qelvo::SetEncoding(uint32 value) {
  encoding.store(value);
  // A reader waiting inside a line framed the old way frames it again.
  connection.Wake();
}

int32 Qelvo::Connect() {
  Disconnect();
  const int32 open = connection.Open();
  tlsFailure = open == kTlsFailed ? connection.LastTlsFailure() : TlsFailure();
  if (open != 0) return 1;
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
  const int32 open = self->connection.Open(&self->attempts, attempt);
  done.AddInt32(kOpenField, open);
  if (open == kTlsFailed) {
    const TlsFailure failure = self->connection.LastTlsFailure();
    done.AddString(kTlsReasonField, failure.reason.c_str());
    done.AddString(kTlsSubjectField, failure.subject.c_str());
    done.AddString(kTlsFingerprintField, failure.fingerprint.c_str());
  }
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
  tlsFailure = TlsFailure();
  if (open == kTlsFailed) {
    const char* text = nullptr;
    tlsFailure.reason = result->FindString(kTlsReasonField, &text) == B_OK && text && *text ? text : "TLS failed";
    if (result->FindString(kTlsSubjectField, &text) == B_OK && text) tlsFailure.subject = text;
    if (result->FindString(kTlsFingerprintField, &text) == B_OK && text) tlsFailure.fingerprint = text;
  }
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
  gate.utf8Only.store(false);  // until this server says so
  gate.relayedLineMax.store(QELVO_RELAYED_LINE_MAX);
  // The last writer has ended: nothing of its queue is left.
  gate.queued.store(0);
  gate.discarded.store(0);
  writer = new irc_writer(&encoding, &connection, &gate, generation);
  writerLink = BMessenger(writer);
  overflowing = false;

  reader.Start(&connection, generation);
  writer->Start();
  writerThread = writer->Thread();
}

void Qelvo::Disconnect() {
  if (pendingAttempt != 0) {
    // Its Open gives up at the next step; a connection it made is closed below.
    pendingAttempt = 0;
    attempts.fetch_add(1);
    connection.Wake();
    if (connector >= 0) wait_for_thread(connector, nullptr);
    connector = -1;
    connectReply = BMessenger();
  }
  reader.Cancel();
  connection.Close();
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
    // What still waited for the pace is not sent now.
    const int32 left = gate.queued.exchange(0);
    if (left > 0) gate.discarded.fetch_add(static_cast<uint32>(left));
  }
}

bool Qelvo::Flush(bigtime_t timeout) {
  if (!writer) return true;
  if (timeout < 0) timeout = 0;
  const bigtime_t deadline = system_time() + timeout;
  const sem_id done = create_sem(0, "IRCWRITER:FLUSH");
  BMessage marker(QELVO_FLUSH_MARKER);
  marker.AddInt32(QELVO_FLUSH_SEM, done);
  bool ok = writerLink.SendMessage(&marker, static_cast<BHandler*>(nullptr), timeout) == B_OK;
  if (ok) {
    const bigtime_t left = deadline - system_time();
    ok = acquire_sem_etc(done, left > 0 ? left : 0) == B_OK;
  }
  // A marker handled later releases a semaphore that is gone: harmless.
  delete_sem(done);
  return ok;
}

status_t Qelvo::Post(const char* line, bool urgent, bigtime_t wait) {
  BMessage request(QeSM);
  request.AddString(QELVO_RAW, line);
  if (urgent) request.AddBool(QELVO_URGENT, true);
  // Counted before the post, so the writer never takes it below zero.
  gate.queued.fetch_add(1);
  const status_t st = writerLink.SendMessage(&request, static_cast<BHandler*>(nullptr), wait);
  if (st != B_OK) gate.queued.fetch_sub(1);
  return st;
}

bool Qelvo::Send(const char* line, SendKind kind) {
  if (!writer || !line) return false;
  const bool urgent = IsUrgentLine(line);
  if (kind == SendKind::kAutomatic) {
    if ((urgent || gate.queued.load() < kAutomaticReserve) && Post(line, urgent, 0) == B_OK) return true;
    ++droppedAnswers;
    Log(LogLevel::kWarning, "writer: queue busy, automatic answer dropped (%u so far)", droppedAnswers);
    return false;
  }
  if (!urgent && gate.queued.load() >= kWaitingMax) {
    ++dropped;
    Log(LogLevel::kWarning, "writer: %d lines wait to be sent, line dropped (%u so far)", kWaitingMax, dropped);
    return false;
  }
  const status_t st = Post(line, urgent, overflowing ? 0 : kSendWait);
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
