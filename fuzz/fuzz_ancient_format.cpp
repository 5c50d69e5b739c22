// Any bytes through both control-code translations, into destinations that
// are small or exactly the documented size, so ASan sees a write past them.
// Well-formed UTF-8 stays well-formed, also when cut; every escape the wire
// side writes stands for one of the line's wire codes, none comes from text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/AncientFormat.h"
#include "platform/text/Utf8.h"

namespace {

void Check(size_t (*convert)(const char*, char*, size_t), const char* src, size_t dstSize) {
  auto dst = std::make_unique<char[]>(dstSize);
  size_t length = convert(src, dst.get(), dstSize);
  if (dstSize == 0) {
    if (length != 0) abort();
    return;
  }
  if (length >= dstSize || std::strlen(dst.get()) != length) abort();
  const size_t srcLength = std::strlen(src);
  if (Utf8Valid(src, srcLength) && !Utf8Valid(dst.get(), length)) abort();
  if (convert == ConvertToAncient) {
    if (length > srcLength) abort();  // never longer than its input
    if (std::memchr(dst.get(), '\r', length) || std::memchr(dst.get(), '\n', length)) abort();
    return;
  }
  size_t codes = 0;
  for (size_t i = 0; i < srcLength; ++i)
    if (src[i] == '\x02' || src[i] == '\x03' || src[i] == '\x0D' || src[i] == '\x0F') ++codes;
  size_t escapes = 0;
  for (size_t i = 0; i < length; ++i) {
    if (dst[i] != '\x06') continue;
    ++escapes;
    const std::string code(dst.get() + i + 1, std::min<size_t>(3, length - i - 1));
    if (code.compare(0, 1, "B") != 0 && code.compare(0, 1, "N") != 0 && code != "CXA") abort();
  }
  if (escapes > codes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks a small destination; the rest is the line.
  size_t small = data[0] % 16;
  auto src = std::make_unique<char[]>(size);
  std::memcpy(src.get(), data + 1, size - 1);
  src[size - 1] = '\0';
  for (size_t dstSize : {small, size_t{4096}, size_t{1024}}) {
    Check(ConvertFromAncient, src.get(), dstSize);
    Check(ConvertToAncient, src.get(), dstSize);
  }
  // Just enough for the worst case of four bytes a byte, and the NUL.
  Check(ConvertFromAncient, src.get(), 4 * (size - 1) + 1);
  return 0;
}
