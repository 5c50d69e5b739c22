// Appends lines to log files on a thread of its own, so that a slow or full
// disk never holds up the window that logs. Files live in base/<folder>/<file>,
// where folder and file are single path components (made safe by the
// caller); neither is followed if it is a symbolic link, folders are made
// 0700 and files 0600. Lines are written at least every flush interval and
// at Flush or destruction. A failure is reported once per file through the
// callback (on the writer's thread), until that file is written again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LogWriter {
 public:
  using Report = std::function<void(const std::string& message)>;

  LogWriter(std::string base, Report report, int flushMs = 1000);
  // Writes what is pending, then ends the thread.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one line; a line feed is added. Past kPendingBytes waiting, lines
  // are dropped and counted, and the count is reported.
  void Append(const std::string& folder, const std::string& file, std::string line);
  // Returns once everything appended before has been written or failed.
  void Flush();
  // The path a file's lines go to.
  std::string PathOf(const std::string& folder, const std::string& file) const;

  static constexpr size_t kPendingBytes = 8 << 20;
  static constexpr size_t kWakeBytes = 256 << 10;

 private:
  struct Pending {
    std::string folder, file, text;
  };
  void Run();
  void WriteOut(std::vector<Pending>* batch);
  int OpenFile(const std::string& folder, const std::string& file, std::string* why);
  void Fail(const std::string& key, const std::string& message);

  const std::string base_;
  const Report report_;
  const int flushMs_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::vector<Pending> pending_;
  size_t pendingBytes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t queued_ = 0;   // lines handed over, ever
  uint64_t done_ = 0;     // of those, written or failed
  bool flushNow_ = false;
  bool stopping_ = false;

  // Writer thread only.
  int baseFd_ = -1;
  std::map<std::string, int> open_;  // "folder/file" -> fd, a few at most
  std::map<std::string, bool> failing_;
  std::thread thread_;
};
