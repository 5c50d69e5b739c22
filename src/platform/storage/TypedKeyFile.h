// A file of typed values, one key a line ("NICK string ann", "PORT int32
// 7000"; see TypedKeyLine.h). Every call opens the file anew and keeps
// nothing open. Reading skips what it cannot use; writing replaces the file
// atomically (temporary file in the same directory, fsync, rename, fsync of
// the directory), keeps every other line byte for byte, and leaves the old
// file whole if anything fails. The file's mode is 0600.
#pragma once

#include <string>

#include "platform/storage/TypedKeyLine.h"

class TypedKeyFile {
 public:
  explicit TypedKeyFile(const char* path);

  const char* Path() const { return path_.c_str(); }

  // Whether the file can be opened for reading.
  bool Exists() const;
  // Creates the file empty (mode 0600) when absent; never truncates.
  bool CreateIfMissing() const;

  // Prints one diagnostic line on stdout for each line a read will skip:
  // binary junk, an overlong line, a bad key, type or value, a duplicate key
  // (the first good line of a key counts) and a last line without LF, which
  // may have been cut. Never prints a line's contents. Returns how many.
  int Check() const;

  enum class Result { Found, NotSet, WrongKind, Unreadable };
  // The first good line of the key. Silent: Check reports the bad lines.
  Result Read(const char* key, TypedValue* out) const;
  // The same, but a value of another kind counts as not set (WrongKind,
  // out untouched) and is reported on stdout.
  Result ReadKind(const char* key, TypedKind kind, TypedValue* out) const;

  // Sets the key: its first line is replaced, its other lines dropped, and a
  // key not yet there is added at the end (before a last line without LF,
  // which stays as it was). A missing file counts as empty. False when the
  // key or the value cannot be written or any step of the write fails.
  bool Write(const char* key, const TypedValue& value) const;

 private:
  std::string path_;
};
