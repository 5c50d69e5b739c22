// Helpers of the fuzz targets that go through real files: a private temp
// directory for the whole run, and a capture of what the code prints on
// stdout and stderr. A violated property aborts, after the capture has
// given the descriptors back so that the fuzzer's report is seen.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage/TypedKeyLine.h"

namespace fuzzfiles {

// Everything printed between Start and Stop lands in a file of its own.
class Capture {
 public:
  void Start(const std::string& path) {
    if (fd_ < 0) fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) std::abort();
    std::fflush(stdout);
    std::fflush(stderr);
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) std::abort();
    out_ = dup(1);
    err_ = dup(2);
    dup2(fd_, 1);
    dup2(fd_, 2);
  }
  // Gives stdout and stderr back and returns what was printed meanwhile.
  std::string Stop() {
    if (out_ < 0) return std::string();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
    out_ = err_ = -1;
    std::string text;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
    return text;
  }

 private:
  int fd_ = -1;
  int out_ = -1, err_ = -1;
};

inline Capture& TheCapture() {
  static Capture capture;
  return capture;
}

inline void Fail(int line) {
  TheCapture().Stop();
  std::fprintf(stderr, "property violated at line %d\n", line);
  std::abort();
}

}  // namespace fuzzfiles

#define Require(ok) ((ok) ? (void)0 : fuzzfiles::Fail(__LINE__))

namespace fuzzfiles {

// A directory of the run's own under TMPDIR (or /dev/shm, or /tmp), removed
// when the fuzzer exits.
inline const std::string& RunDirectory() {
  static const std::string dir = [] {
    // Memory-backed where there is one: every write syncs the file.
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/qelvo-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(RunDirectory(), ignored);
    }) == 0;
  }();
  (void)cleanup;
  return dir;
}

// Replaces the file with exactly these bytes.
inline void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    Require(n > 0);
    p += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The lines of a settings file as the store must see them, worked out here
// on their own: LF ends a line, a last line without one is incomplete, and a
// line longer than kTypedKeyMaxLine (without its LF) is overlong.
struct FileLine {
  size_t start = 0, end = 0;  // end: after the LF
  bool complete = false;
  bool overlong = false;
  const char* body = nullptr;
  size_t len = 0;  // without the LF
};

inline std::vector<FileLine> SplitFile(const std::string& bytes) {
  std::vector<FileLine> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    FileLine l;
    l.start = at;
    const void* lf = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    l.complete = lf != nullptr;
    l.end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) + 1 : bytes.size();
    l.body = bytes.data() + at;
    l.len = l.end - at - (l.complete ? 1 : 0);
    l.overlong = l.len > kTypedKeyMaxLine;
    lines.push_back(l);
    at = l.end;
  }
  return lines;
}

inline bool LineHasKey(const FileLine& l, const char* key) {
  const size_t keyLen = std::strlen(key);
  return TypedLineKeyLength(l.body, l.len) == keyLen && std::memcmp(l.body, key, keyLen) == 0;
}

// The value of the first good line of the key (a whole, not overlong line
// that parses), or false.
inline bool FirstGoodValue(const std::vector<FileLine>& lines, const char* key, TypedValue* out) {
  for (const FileLine& l : lines) {
    if (!l.complete || l.overlong || !LineHasKey(l, key)) continue;
    ParsedTypedLine parsed;
    if (ParseTypedKeyLine(l.body, l.len, &parsed) != TypedLineParse::Entry) continue;
    *out = parsed.value;
    return true;
  }
  return false;
}

inline bool SameValue(const TypedValue& a, const TypedValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TypedKind::Int32: return a.int32Value == b.int32Value;
    case TypedKind::UInt32: return a.uint32Value == b.uint32Value;
    default: return a.text == b.text;
  }
}

}  // namespace fuzzfiles
