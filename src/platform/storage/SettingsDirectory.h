// The user's settings directory: $XDG_CONFIG_HOME, or ~/.config when that is
// unset, empty or not absolute. A missing directory is created with mode 0700.
#pragma once

#include <cstddef>

class SettingsDirectory {
 public:
  // Writes the directory's path into out. False (out empty) when there is no
  // home, the directory cannot be created, or the path does not fit.
  static bool Find(char* out, size_t size);

  // Writes "<directory>/<name>" into out. False (out empty) when the
  // directory is not there or the whole path does not fit in size bytes;
  // nothing is ever cut.
  static bool PathFor(const char* name, char* out, size_t size);
};
