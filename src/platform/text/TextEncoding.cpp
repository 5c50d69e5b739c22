#include "platform/text/TextEncoding.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

#include "platform/text/Utf8.h"

// iconv names, indexed by conversion constant. Shift JIS is code page 932:
// the plain JIS X 0208 table reads 0x5C and 0x7E as yen and overline, which
// would change backslashes and tildes in nicks, hosts and commands.
const char* const kSetNames[B_CONVERSION_COUNT] = {
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
    "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10",
    "MACINTOSH",  "CP932",      "EUC-JP",     "ISO-2022-JP", "CP1252",
    "UCS-2BE",    "KOI8-R",     "CP1251",     "CP866",
};

enum Direction { kToUtf8 = 0, kFromUtf8 = 1 };

// ESC ( B, the longest return to the initial state among the sets.
constexpr size_t kShiftBackBytes = 3;

// One descriptor per set and direction, opened on first use and kept for the
// life of the process. Its mutex serialises the threads that share it.
// Initialised at compile time, so a conversion during another file's static
// initialisation finds the table ready (and not reset after it).
struct Converter {
  std::mutex lock;
  bool opened = false;
  iconv_t cd = nullptr;  // valid once opened, (iconv_t)-1 when that failed
};

constinit Converter converters[B_CONVERSION_COUNT][2];


// How many source bytes one '?' stands for when iconv refuses the input at
// p: a whole character where its shape is clear, else a single byte.
size_t RefusedLength(uint32 encoding, Direction dir, const unsigned char* p, size_t n) {
  if (dir == kFromUtf8) {
    // A character the set lacks, else the longest start of one (a character
    // cut short is one '?', wherever it is, as at the end of the text).
    if (size_t whole = Utf8Length(p, n)) return whole;
    return Utf8IllFormedLength(p, n);
  }
  auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  switch (encoding) {
    case B_UNICODE_CONVERSION:
      return std::min<size_t>(2, n);
    case B_SJIS_CONVERSION:
      if (n >= 2 && (in(p[0], 0x81, 0x9F) || in(p[0], 0xE0, 0xFC)) &&
          (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFC)))
        return 2;
      return 1;
    case B_EUC_CONVERSION:
      if (p[0] == 0x8F && n >= 3 && in(p[1], 0xA1, 0xFE) && in(p[2], 0xA1, 0xFE)) return 3;
      if (p[0] == 0x8E && n >= 2 && in(p[1], 0xA1, 0xDF)) return 2;
      if (in(p[0], 0xA1, 0xFE) && n >= 2 && in(p[1], 0xA1, 0xFE)) return 2;
      return 1;
    default:
      return 1;
  }
}

// Writes one '?' in the target set. Through iconv when converting from
// UTF-8, so that it comes out right in UCS-2 or inside a JIS shift.
bool Substitute(iconv_t cd, Direction dir, char** out, size_t* outLeft) {
  if (dir == kToUtf8) {
    if (*outLeft < 1) return false;
    *(*out)++ = '?';
    --*outLeft;
    return true;
  }
  char mark[] = "?";
  char* in = mark;
  size_t inLeft = 1;
  return iconv(cd, &in, &inLeft, out, outLeft) != static_cast<size_t>(-1);
}

// Copies bytes for an unknown set, cutting before a UTF-8 character that
// would not fit whole.
void PassThrough(const char* src, int32* srcLen, char* dst, int32* dstLen) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t total = static_cast<size_t>(*srcLen);
  size_t n = std::min(total, static_cast<size_t>(*dstLen));
  if (n < total && (s[n] & 0xC0) == 0x80) {
    size_t k = n;
    while (k > 0 && n - k < 3 && (s[k - 1] & 0xC0) == 0x80) --k;
    if (k > 0) {
      size_t lead = k - 1;
      if (Utf8Length(s + lead, total - lead) > n - lead) n = lead;
    }
  }
  std::copy(src, src + n, dst);
  *srcLen = static_cast<int32>(n);
  *dstLen = static_cast<int32>(n);
}

// UTF-8 to UTF-8, either way: well-formed characters are copied, each
// ill-formed piece becomes one '?' (Utf8IllFormedLength), and the output
// stops before what does not fit.
void CopyUtf8(const char* src, int32* srcLen, char* dst, int32* dstLen) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const size_t total = static_cast<size_t>(*srcLen);
  const size_t room = static_cast<size_t>(*dstLen);
  size_t in = 0, out = 0;
  while (in < total) {
    // The run of well-formed characters that fits, copied at once.
    size_t end = in;
    while (end < total) {
      const size_t n = s[end] < 0x80 ? 1 : Utf8Length(s + end, total - end);
      if (n == 0 || out + (end - in) + n > room) break;
      end += n;
    }
    std::memcpy(dst + out, src + in, end - in);
    out += end - in;
    in = end;
    if (in == total || Utf8Length(s + in, total - in) != 0 || out == room) break;
    dst[out++] = '?';
    in += Utf8IllFormedLength(s + in, total - in);
  }
  *srcLen = static_cast<int32>(in);
  *dstLen = static_cast<int32>(out);
}

// A JIS converter out of room may have shifted for a character that then
// did not fit: "ESC $ B ESC ( B" at the end says nothing. The shift goes,
// and the shift back too when the text before it is in ASCII already. Every
// ESC here is the converter's own (a raw one in the text becomes '?').
char* DropDanglingShift(char* dst, char* out) {
  constexpr char kBack[] = "\x1B(B";
  if (out - dst < 6 || out[-6] != '\x1B' || std::memcmp(out - 3, kBack, 3) != 0) return out;
  out -= 6;
  char* last = out;
  while (last > dst && last[-1] != '\x1B') --last;
  const bool ascii = last == dst || (out - (last - 1) >= 3 && std::memcmp(last - 1, kBack, 3) == 0);
  if (!ascii) {
    std::memcpy(out, kBack, 3);
    out += 3;
  }
  return out;
}

status_t Convert(uint32 encoding, Direction dir, const char* src, int32* srcLen, char* dst,
                 int32* dstLen) {
  if (src == nullptr || srcLen == nullptr || dst == nullptr || dstLen == nullptr ||
      *srcLen < 0 || *dstLen < 0)
    return B_BAD_VALUE;
  if (encoding == B_UTF8_CONVERSION) {
    CopyUtf8(src, srcLen, dst, dstLen);
    return B_OK;
  }
  if (encoding >= B_CONVERSION_COUNT) {
    PassThrough(src, srcLen, dst, dstLen);
    return B_OK;
  }

  Converter& conv = converters[encoding][dir];
  std::lock_guard<std::mutex> guard(conv.lock);
  if (!conv.opened) {
    conv.opened = true;
    conv.cd = dir == kToUtf8 ? iconv_open("UTF-8", kSetNames[encoding])
                             : iconv_open(kSetNames[encoding], "UTF-8");
  }
  if (conv.cd == reinterpret_cast<iconv_t>(-1)) {
    *srcLen = 0;
    *dstLen = 0;
    return B_ERROR;
  }
  iconv_t cd = conv.cd;

  char* in = nullptr;
  char* out = nullptr;
  const bool rawEscRefused = encoding == B_JIS_CONVERSION && dir == kFromUtf8;
  // One pass over the input into at most `room` bytes, then the shift back to
  // the initial state; false when that shift did not fit.
  auto pass = [&](size_t room, size_t reserve) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // forget the last call's state
    in = const_cast<char*>(src);  // iconv's signature; the input is not written
    size_t inLeft = static_cast<size_t>(*srcLen);
    out = dst;
    size_t outLeft = room - reserve;
    while (inLeft > 0) {
      // A raw ESC would switch a JIS reader's state behind the converter's
      // back, so the line could end shifted: it is refused like a bad byte.
      size_t chunk = inLeft;
      if (rawEscRefused) {
        const void* esc = std::memchr(in, '\x1B', inLeft);
        if (esc) chunk = static_cast<size_t>(static_cast<const char*>(esc) - in);
      }
      size_t chunkLeft = chunk;
      const size_t r = chunk > 0 ? iconv(cd, &in, &chunkLeft, &out, &outLeft) : 0;
      const int error = errno;
      inLeft -= chunk - chunkLeft;
      size_t skip;
      if (r != static_cast<size_t>(-1)) {
        if (inLeft == 0) break;
        skip = 1;  // the ESC
      } else {
        if (error != EILSEQ && error != EINVAL) break;  // E2BIG: the output is full
        // EINVAL: the input (or the part before an ESC) ends inside a
        // character; that tail is one '?' (UTF-8: as if more followed, so a
        // cut line reads as the same line in full).
        skip = error == EINVAL && dir == kToUtf8
                   ? chunkLeft
                   : RefusedLength(encoding, dir, reinterpret_cast<const unsigned char*>(in),
                                   error == EINVAL ? chunkLeft : inLeft);
      }
      if (!Substitute(cd, dir, &out, &outLeft)) break;
      in += skip;
      inLeft -= skip;
    }
    outLeft += reserve;
    return iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
  };

  // A line cut while shifted (ISO-2022-JP) must still end in ASCII: if the
  // shift back did not fit, convert again leaving room for it.
  size_t room = static_cast<size_t>(*dstLen);
  if (!pass(room, 0) && !pass(room, std::min(kShiftBackBytes, room))) {
    in = const_cast<char*>(src);
    out = dst;
  }

  if (rawEscRefused) out = DropDanglingShift(dst, out);

  *srcLen = static_cast<int32>(in - src);
  *dstLen = static_cast<int32>(out - dst);
  return B_OK;
}

}  // namespace

status_t convert_to_utf8(uint32 encoding, const char* src, int32* srcLen, char* dst,
                         int32* dstLen) {
  return Convert(encoding, kToUtf8, src, srcLen, dst, dstLen);
}

status_t convert_from_utf8(uint32 encoding, const char* src, int32* srcLen, char* dst,
                           int32* dstLen) {
  return Convert(encoding, kFromUtf8, src, srcLen, dst, dstLen);
}
