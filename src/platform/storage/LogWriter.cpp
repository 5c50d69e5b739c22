/*
 * Moves lines from callers to files through one queue. Append adds them to pending_ under lock_;
 * the thread in Run swaps the whole queue out, releases the lock and hands the batch to WriteOut,
 * so Append waits for neither the disk nor the callback. queued_ and done_ count lines, and Flush
 * waits until done_ reaches the value queued_ had on entry. baseFd_, open_ and failing_ have no
 * lock: only the writer thread uses them until the destructor has joined it.
 */
#include "platform/storage/LogWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr size_t kOpenFiles = 32;

std::string Why(int error) { return std::strerror(error); }

// Makes dir and its missing parents (0700 for what it makes).
bool MakeDirectories(const std::string& dir, std::string* why) {
  std::string path;
  size_t from = 0;
  while (from <= dir.size()) {
    size_t slash = dir.find('/', from);
    if (slash == std::string::npos) slash = dir.size();
    // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b".
    path = dir.substr(0, slash);
    from = slash + 1;
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = Why(errno);
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::string& text, int* error) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno; it is taken as a full disk, which also keeps the loop from
    // spinning.
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

LogWriter::LogWriter(std::string base, Report report, int flushMs)
    : base_(std::move(base)), report_(std::move(report)), flushMs_(flushMs > 0 ? flushMs : 1000) {
  // Started in the body, when the members Run uses have been initialised.
  thread_ = std::thread([this] { Run(); });
}

LogWriter::~LogWriter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  for (auto& [key, fd] : open_) close(fd);
  if (baseFd_ >= 0) close(baseFd_);
}

std::string LogWriter::PathOf(const std::string& folder, const std::string& file) const {
  return base_ + "/" + folder + "/" + file;
}

void LogWriter::Append(const std::string& folder, const std::string& file, std::string line) {
  line += '\n';
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (pendingBytes_ + line.size() > kPendingBytes) {
      ++dropped_;
      return;
    }
    // Counts only lines still queued: Run sets it back to 0 when it takes the batch, so a batch
    // being written comes on top of the limit.
    pendingBytes_ += line.size();
    ++queued_;
    // Neighbouring lines of one file travel as one text.
    if (!pending_.empty() && pending_.back().folder == folder && pending_.back().file == file)
      pending_.back().text += line;
    else
      pending_.push_back({folder, file, std::move(line)});
    // A flood is written as it comes, in big writes, not once a second.
    if (pendingBytes_ >= kWakeBytes && !flushNow_) wake = flushNow_ = true;
  }
  if (wake) wake_.notify_one();
}

// Must not run on the writer thread, for instance inside the report callback: done_ cannot advance
// there, and the wait would last its full 30 seconds.
void LogWriter::Flush() {
  std::unique_lock<std::mutex> hold(lock_);
  uint64_t target = queued_;
  flushNow_ = true;
  wake_.notify_one();
  // Bounded: a disk that takes longer than this is reported, not waited for.
  written_.wait_for(hold, std::chrono::seconds(30), [&] { return done_ >= target || stopping_; });
}

void LogWriter::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait_for(hold, std::chrono::milliseconds(flushMs_), [&] { return flushNow_ || stopping_; });
    flushNow_ = false;
    std::vector<Pending> batch;
    batch.swap(pending_);
    // done_ changes only on this thread, so the difference is exactly the batch: queued_ 12 and
    // done_ 7 give 5 lines. Lines appended during the write belong to the next round.
    uint64_t lines = queued_ - done_;
    pendingBytes_ = 0;
    uint64_t dropped = dropped_;
    dropped_ = 0;
    bool last = stopping_;
    hold.unlock();
    if (dropped > 0) report_("Logs: " + std::to_string(dropped) + " lines not logged: the disk did not keep up");
    WriteOut(&batch);
    hold.lock();
    done_ += lines;
    written_.notify_all();
    // Lines queued during the last write get one more round; with stopping_ set, its wait returns
    // at once.
    if (last && pending_.empty()) return;
  }
}

void LogWriter::WriteOut(std::vector<Pending>* batch) {
  for (Pending& p : *batch) {
    const std::string key = p.folder + "/" + p.file;
    std::string why;
    int fd = OpenFile(p.folder, p.file, &why);
    if (fd < 0) {
      Fail(key, "cannot open " + PathOf(p.folder, p.file) + ": " + why);
      continue;
    }
    int error = 0;
    if (!WriteAll(fd, p.text, &error)) {
      Fail(key, "cannot write " + PathOf(p.folder, p.file) + ": " + Why(error));
      // A failed text is not retried. The entry must leave open_ together with its descriptor, or
      // a later batch would write to a closed or reused number.
      close(fd);
      open_.erase(key);
      continue;
    }
    failing_.erase(key);
  }
}

int LogWriter::OpenFile(const std::string& folder, const std::string& file, std::string* why) {
  const std::string key = folder + "/" + file;
  auto it = open_.find(key);
  if (it != open_.end()) return it->second;
  if (folder.empty() || file.empty() || folder.find('/') != std::string::npos ||
      file.find('/') != std::string::npos || folder == "." || folder == ".." || file == "." || file == "..") {
    *why = "not a plain name";
    return -1;
  }
  if (baseFd_ < 0) {
    if (!MakeDirectories(base_, why)) return -1;
    baseFd_ = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd_ < 0) {
      *why = Why(errno);
      return -1;
    }
  }
  if (mkdirat(baseFd_, folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = Why(errno);
    return -1;
  }
  // A link planted where the folder or the file would be is not followed.
  int dir = openat(baseFd_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    *why = errno == ELOOP || errno == ENOTDIR ? "it is a link or not a folder" : Why(errno);
    return -1;
  }
  int fd = openat(dir, file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  // Saved because the close below may overwrite errno.
  int openError = errno;
  close(dir);
  if (fd < 0) {
    *why = openError == ELOOP ? "it is a link" : Why(openError);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return -1;
  }
  // Writes block again; a FIFO was refused above without waiting for a reader.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Evicts the first key in map order, not the oldest, and before the insertion, so the new entry
  // cannot be the one closed.
  if (open_.size() >= kOpenFiles) {
    close(open_.begin()->second);
    open_.erase(open_.begin());
  }
  open_[key] = fd;
  return fd;
}

void LogWriter::Fail(const std::string& key, const std::string& message) {
  if (failing_[key]) return;
  // Clearing bounds the map; files that still fail are then reported once more.
  if (failing_.size() > 256) failing_.clear();
  failing_[key] = true;
  report_("Logs: " + message);
}
