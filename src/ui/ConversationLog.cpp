/*
 * Turns shown lines into stamped plain text and hands them to a shared LogWriter. The writer and
 * the folder are process-wide state under g_lock, and each change to them raises g_generation.
 * LogShownLine compares that number with the one in the caller's LogCursor and takes the lock only
 * when they differ; otherwise it works from the cursor's own copies.
 */
#include "ui/ConversationLog.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/LogNames.h"
#include "core/MessageTags.h"
#include "platform/storage/LogWriter.h"

namespace {

std::mutex g_lock;
std::shared_ptr<LogWriter> g_writer;
std::string g_folder = "server";
// Grows with every change of the two above: windows look again then.
std::atomic<uint64> g_generation{0};

// The returned pointer shares ownership, so the writer outlives the lock. Without a writer, folder
// is left untouched.
std::shared_ptr<LogWriter> Writer(std::string* folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_writer && folder) *folder = g_folder;
  return g_writer;
}

}  // namespace

std::string ConversationLogsFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only an absolute path counts; an unset or relative one falls through to HOME.
  if (data && data[0] == '/') return std::string(data) + "/qelvo/logs";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/qelvo/logs";
  return "";
}

// Cursors hold references too: a replaced writer lives on until each cursor that has it refreshes
// at its next line or is destroyed.
void SetConversationLogs(std::shared_ptr<LogWriter> writer) {
  std::shared_ptr<LogWriter> old;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    old = std::move(g_writer);
    g_writer = std::move(writer);
    g_generation.fetch_add(1, std::memory_order_release);
  }
  // The old writer flushes as it goes, outside the lock.
}

void SetConversationLogNetwork(CaseMapping mapping, const std::string& networkOrServer) {
  std::string folder = LogFolderName(mapping, networkOrServer.empty() ? "server" : networkOrServer);
  std::lock_guard<std::mutex> hold(g_lock);
  g_folder = std::move(folder);
  g_generation.fetch_add(1, std::memory_order_release);
}

std::string IsoLocalTime(int64 micros) {
  time_t seconds = static_cast<time_t>(micros / 1000000);
  struct tm local;
  if (!localtime_r(&seconds, &local)) return "1970-01-01T00:00:00+00:00";
  char out[40];
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is already taken, so the divisions work on a positive number: -12600 gives '-', 12600
  // / 3600 = 3 and 210 % 60 = 30, "-03:30".
  if (offset < 0) offset = -offset;
  snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600, offset / 60 % 60);
  return out;
}

void LogShownLine(LogCursor* c, const char* target, const char* text, size_t length, int64 time,
                  CaseMapping mapping) {
  if (!target || !text) return;
  uint64 generation = g_generation.load(std::memory_order_acquire);
  if (generation != c->generation) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Read again under the lock, as another change may have come since the first load; the number
    // then belongs to the writer and folder copied with it.
    c->generation = g_generation.load(std::memory_order_relaxed);
    c->writer = g_writer;
    c->folder = g_folder;
  }
  if (!c->writer) return;
  if (c->file.empty() || c->mapping != mapping || c->target != target) {
    c->target = target;
    c->mapping = mapping;
    c->file = LogFileName(mapping, target);
  }
  if (time <= 0) time = StampNow();
  // Lines within one second share a stamp: 1500000 and 1900000 both give second 1, so local time
  // is worked out once.
  if (time / 1000000 != c->second) {
    c->second = time / 1000000;
    c->stamp = IsoLocalTime(time);
    c->stamp += ' ';
  }
  std::string line;
  line.reserve(c->stamp.size() + length);
  line = c->stamp;
  // Plain UTF-8: the tab between a nick and its text is a space, and no
  // control byte reaches the file.
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that bytes of multi-byte characters compare as 0x80 and up; as negative chars
    // they would fail the 0x20 test and be dropped.
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == '\t')
      line += ' ';
    else if (ch >= 0x20 && ch != 0x7F)
      line += static_cast<char>(ch);
  }
  c->writer->Append(c->folder, c->file, std::move(line));
}

std::string ConversationLogPath(const char* target, CaseMapping mapping) {
  std::string folder;
  std::shared_ptr<LogWriter> writer = Writer(&folder);
  if (!writer || !target) return "";
  return writer->PathOf(folder, LogFileName(mapping, target));
}
