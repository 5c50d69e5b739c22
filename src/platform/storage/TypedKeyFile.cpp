/*
 * Reads, checks and rewrites the key file as a stream of lines from ScanFile. Read and Check parse
 * those lines with ParseTypedKeyLine. Write needs only offsets: one scan notes the byte ranges of
 * the key's lines, then everything around them is copied into a temporary file that replaces the
 * old one by rename, so lines of other keys survive even when they do not parse. The SplitLine a
 * visitor gets points into the splitter's buffer and is valid only during that visit.
 */
#include "platform/storage/TypedKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "platform/storage/BoundedLineSplitter.h"
#include "platform/kernel/Log.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close's own error (a delayed write error).
  bool Close() {
    // fd_ is cleared first, so the destructor cannot close the same number again after a failed
    // close.
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenForReading(const std::string& path) {
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Feeds every line of the file to visit. False on a read error.
bool ScanFile(int fd, const std::function<void(const SplitLine&)>& visit) {
  BoundedLineSplitter splitter(kTypedKeyMaxLine);
  std::vector<char> chunk(kChunk);
  SplitLine line;
  for (;;) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // The loop below must drain the chunk before the next read overwrites it; a line split across
    // two reads is joined by the splitter.
    splitter.Push(chunk.data(), static_cast<size_t>(n));
    while (splitter.Next(&line)) visit(line);
  }
  splitter.Finish();
  while (splitter.Next(&line)) visit(line);
  return true;
}

bool KeyIs(const SplitLine& line, const char* key, size_t keyLen) {
  // The lengths are compared first, so "NICK" does not match "NICKNAME" and memcmp stays inside
  // the line.
  return TypedLineKeyLength(line.data, line.len) == keyLen && std::memcmp(line.data, key, keyLen) == 0;
}

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyRange(int from, int to, uint64 begin, uint64 end, std::vector<char>* buf) {
  while (begin < end) {
    size_t want = end - begin < buf->size() ? static_cast<size_t>(end - begin) : buf->size();
    // pread takes its own offset, so it does not matter that ScanFile has already read this
    // descriptor to the end.
    ssize_t n = pread(from, buf->data(), want, static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file shrank under us
    if (!WriteAll(to, buf->data(), static_cast<size_t>(n))) return false;
    begin += static_cast<uint64>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

TypedKeyFile::TypedKeyFile(const char* path) : path_(path) {}

bool TypedKeyFile::Exists() const {
  Fd fd(OpenForReading(path_));
  return fd.Get() >= 0;
}

bool TypedKeyFile::CreateIfMissing() const {
  int fd;
  // Without O_TRUNC or O_EXCL an existing file opens with its contents and mode unchanged.
  do fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int TypedKeyFile::Check() const {
  Fd fd(OpenForReading(path_));
  if (fd.Get() < 0) return 0;
  int skipped = 0;
  std::set<std::string> seen;
  auto report = [&](uint64 number, const std::string& what) {
    Log(LogLevel::kWarning, "%s:%llu: %s, skipped", path_.c_str(), static_cast<unsigned long long>(number),
        what.c_str());
    skipped++;
  };
  ScanFile(fd.Get(), [&](const SplitLine& line) {
    if (line.overlong) return report(line.number, "line too long");
    if (!line.complete) return report(line.number, "last line has no end (cut off?)");
    ParsedTypedLine parsed;
    TypedLineParse result = ParseTypedKeyLine(line.data, line.len, &parsed);
    if (result == TypedLineParse::Blank || result == TypedLineParse::Comment) return;
    if (result != TypedLineParse::Entry) return report(line.number, TypedLineParseName(result));
    // Only lines that parse enter seen: after a bad PORT line, a good one still counts as the
    // first, just as in Read. parsed.key points into the line, hence the copy.
    std::string key(parsed.key, parsed.keyLen);
    if (!seen.insert(key).second) return report(line.number, "duplicate " + key);
  });
  return skipped;
}

TypedKeyFile::Result TypedKeyFile::Read(const char* key, TypedValue* out) const {
  Fd fd(OpenForReading(path_));
  if (fd.Get() < 0) return Result::Unreadable;
  size_t keyLen = std::strlen(key);
  bool found = false;
  TypedValue value;
  bool ok = ScanFile(fd.Get(), [&](const SplitLine& line) {
    // The scan cannot stop early, so found guards the first good line; a read error further on
    // still gives Unreadable.
    if (found || line.overlong || !line.complete || !KeyIs(line, key, keyLen)) return;
    ParsedTypedLine parsed;
    if (ParseTypedKeyLine(line.data, line.len, &parsed) != TypedLineParse::Entry) return;
    value = std::move(parsed.value);
    found = true;
  });
  if (!ok) return Result::Unreadable;
  if (!found) return Result::NotSet;
  *out = std::move(value);
  return Result::Found;
}

TypedKeyFile::Result TypedKeyFile::ReadKind(const char* key, TypedKind kind, TypedValue* out) const {
  TypedValue value;
  Result result = Read(key, &value);
  if (result != Result::Found) return result;
  if (value.kind != kind) {
    Log(LogLevel::kWarning, "%s: %s has type %s, not %s; not used", path_.c_str(), key, TypedKindName(value.kind),
        TypedKindName(kind));
    return Result::WrongKind;
  }
  *out = std::move(value);
  return Result::Found;
}

bool TypedKeyFile::Write(const char* key, const TypedValue& value) const {
  std::string newLine;
  if (!FormatTypedKeyLine(key, value, &newLine)) return false;
  size_t keyLen = std::strlen(key);

  // Find the key's lines and where the new one goes.
  Fd old(OpenForReading(path_));
  if (old.Get() < 0 && errno != ENOENT) return false;
  std::vector<std::pair<uint64, uint64>> drop;
  uint64 total = 0;
  uint64 tail = UINT64_MAX;  // start of a last line without LF
  if (old.Get() >= 0) {
    bool ok = ScanFile(old.Get(), [&](const SplitLine& line) {
      total = line.end;
      // Matches by key alone, so a malformed or cut-off line of this key is replaced too. An
      // overlong one stays in place, and Read skips it.
      if (!line.overlong && KeyIs(line, key, keyLen)) {
        drop.emplace_back(line.start, line.end);
      } else if (!line.complete) {
        tail = line.start;
      }
    });
    if (!ok) return false;
  }
  // In order of choice: at the key's first line, before an unended last line (text put after it
  // would fuse with it), or at the end.
  uint64 insertAt = !drop.empty() ? drop.front().first : tail != UINT64_MAX ? tail : total;

  std::string tmpPath = path_ + ".tmp-XXXXXX";
  Fd tmp(mkostemp(tmpPath.data(), O_CLOEXEC));
  if (tmp.Get() < 0) return false;
  bool ok = fchmod(tmp.Get(), 0600) == 0;

  std::vector<char> buf(kChunk);
  uint64 pos = 0;
  bool inserted = false;
  // Copies old bytes from pos up to the given offset and writes the new line on reaching insertAt.
  // With the key at 10-20 and 30-40 of 40 bytes, insertAt is 10: copy 0-10, write the new line,
  // skip to 20, copy 20-30, skip to 40, and nothing is left. With no old file the range is empty,
  // so CopyRange does not touch the descriptor -1.
  auto emitUntil = [&](uint64 to) {
    if (!inserted && insertAt >= pos && insertAt <= to) {
      ok = ok && CopyRange(old.Get(), tmp.Get(), pos, insertAt, &buf);
      ok = ok && WriteAll(tmp.Get(), newLine.data(), newLine.size());
      inserted = true;
      pos = insertAt;
    }
    ok = ok && CopyRange(old.Get(), tmp.Get(), pos, to, &buf);
    pos = to;
  };
  for (const auto& range : drop) {
    emitUntil(range.first);
    pos = range.second;
  }
  emitUntil(total);
  if (!inserted) ok = ok && WriteAll(tmp.Get(), newLine.data(), newLine.size());

  // The data must be on disk before the rename, or a crash could leave the name on an incomplete
  // file.
  ok = ok && fsync(tmp.Get()) == 0;
  // Close stands on the left so that it runs even when ok is already false.
  ok = tmp.Close() && ok;
  ok = ok && rename(tmpPath.c_str(), path_.c_str()) == 0;
  if (!ok) {
    unlink(tmpPath.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  Fd dir(open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return false;
  // Some file systems answer EINVAL to fsync on a directory; that counts as done.
  return fsync(dir.Get()) == 0 || errno == EINVAL;
}
