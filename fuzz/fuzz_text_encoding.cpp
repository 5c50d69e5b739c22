// Any bytes in any set, to and from UTF-8: the first byte picks the set (also
// unknown ones), the second the destination size, the rest is the text.
// What comes out in UTF-8 is well-formed: no overlong form, no surrogate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/text/TextEncoding.h"
#include "platform/text/Utf8.h"

namespace {

void Check(status_t (*convert)(uint32, const char*, int32*, char*, int32*), uint32 encoding,
           const char* src, int32 srcSize, int32 dstSize) {
  auto dst = std::make_unique<char[]>(dstSize > 0 ? dstSize : 1);
  int32 srcLen = srcSize, dstLen = dstSize;
  if (convert(encoding, src, &srcLen, dst.get(), &dstLen) != B_OK) abort();
  if (srcLen < 0 || srcLen > srcSize || dstLen < 0 || dstLen > dstSize) abort();
  if (convert == convert_to_utf8 && encoding < B_WIRE_SET_COUNT &&
      !Utf8Valid(dst.get(), static_cast<size_t>(dstLen)))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32 encoding = data[0] % 24;
  if (data[0] >= 240) encoding = 0xFFFFFFF0u + (data[0] & 0x0F);
  int32 small = data[1] % 32;
  int32 srcSize = static_cast<int32>(size - 2);
  // Exactly sized input with nothing after it.
  auto src = std::make_unique<char[]>(srcSize > 0 ? srcSize : 1);
  std::memcpy(src.get(), data + 2, srcSize);
  for (int32 dstSize : {small, int32{1021}, int32{4095}}) {
    Check(convert_to_utf8, encoding, src.get(), srcSize, dstSize);
    Check(convert_from_utf8, encoding, src.get(), srcSize, dstSize);
  }
  return 0;
}
