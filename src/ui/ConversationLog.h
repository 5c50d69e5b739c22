// The conversation logs of the running client: one writer on a thread of
// its own, shared by every window, present only while logging is on. Each
// window appends the lines it shows to <logs>/<network or server>/<target>.log,
// plain text behind an ISO 8601 time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/CaseMapping.h"
#include "platform/kernel/kernel.h"

class LogWriter;

// $XDG_DATA_HOME/qelvo/logs (default ~/.local/share/qelvo/logs); "" without
// a home.
std::string ConversationLogsFolder();

// Starts (a writer) or stops (null) logging; the folder of the network or
// server the lines go to, as the server names it.
void SetConversationLogs(std::shared_ptr<LogWriter> writer);
void SetConversationLogNetwork(CaseMapping mapping, const std::string& networkOrServer);

// The file name the server window's own lines go to: no nick or channel
// can be "(server)".
inline constexpr const char* kServerLogTarget = "(server)";

// What one window keeps between its lines, so that a line costs only its
// own text: the writer and folder in force, its file's name, the stamp of
// the last second. Used on the window's thread only.
struct LogCursor {
  uint64 generation = ~uint64{0};
  std::shared_ptr<LogWriter> writer;
  std::string folder;
  std::string target, file;
  CaseMapping mapping = CaseMapping::kRfc1459;
  int64 second = -1;
  std::string stamp;
};

// Logs one shown line of plain text (length bytes, no line feed) of the
// window of target, at time (µs since the epoch; 0: now).
void LogShownLine(LogCursor* cursor, const char* target, const char* text, size_t length, int64 time,
                  CaseMapping mapping);
// Where target's lines go, "" while logging is off.
std::string ConversationLogPath(const char* target, CaseMapping mapping);

// "2026-12-25T13:08:09+01:00": local time with its offset.
std::string IsoLocalTime(int64 micros);
