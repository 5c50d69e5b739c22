// Any bytes through both control-code translations, into destinations that
// are small or exactly the documented size, so ASan sees a write past them.
// Well-formed UTF-8 stays well-formed, also when cut; every escape the wire
// side writes is a whole code standing for the line's wire codes, none comes
// from text, and a line without control bytes comes out unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "MarkupCheck.h"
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
  if (!fuzzcheck::EscapesStandForCodes(src, srcLength, dst.get(), length)) abort();
  // A line without control bytes or escapes comes out as it went in, as
  // far as it fits.
  bool quiet = true;
  for (size_t i = 0; i < srcLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c < 0x20 || c == 0x7F) quiet = false;
  }
  if (quiet && std::memcmp(dst.get(), src, length) != 0) abort();
  if (quiet && length < srcLength && dstSize > srcLength) abort();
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
