// Any bytes, cut the way the reader cuts a line, must parse without touching
// memory outside the line buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ParseServerLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLineMax = 4095;
  char buffer[kLineMax + 1];
  size_t length = size < kLineMax ? size : kLineMax;
  std::memcpy(buffer, data, length);
  buffer[length] = '\0';
  length = std::strlen(buffer);

  BMessage message = ParseServerLine(buffer);

  // Every piece is a part of the line, so none can be longer than it.
  QvEventFields fields(message);
  for (const char* s : {fields.sender, fields.receiver, fields.msg})
    if (s && std::strlen(s) > length) __builtin_trap();
  if (!fields.raw || std::strlen(fields.raw) != length) __builtin_trap();
  if (fields.type < 0 || fields.type > QV_NOTE) __builtin_trap();  // today's words come after QV_OTHER
  if (message.what != QeRC && message.what != QeAR) __builtin_trap();
  return 0;
}
