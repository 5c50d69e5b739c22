// Log file and folder names made of two names from the network: each is one
// harmless path component (no "/", NUL or control byte, not "." or "..",
// not hidden, bounded, well-formed UTF-8), names equal as the server folds
// them share a file, and different short names never do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/LogNames.h"
#include "Utf8Reference.h"

namespace {
void Require(bool ok) {
  if (!ok) abort();
}

void Harmless(const std::string& n) {
  Require(!n.empty() && n.size() <= kLogNameBytes);
  Require(n != "." && n != ".." && n[0] != '.');
  for (unsigned char c : n) Require(c >= 0x20 && c != 0x7F && c != '/');
  Require(fuzzref::ReferenceValid(reinterpret_cast<const unsigned char*>(n.data()), n.size()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const CaseMapping mapping = static_cast<CaseMapping>(data[0] % 3);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = rest.find('\n');
  std::string_view a = rest.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  const std::string fa = LogFileName(mapping, a), fb = LogFileName(mapping, b);
  Harmless(fa);
  Harmless(fb);
  Harmless(LogFolderName(mapping, a));
  Require(fa.size() >= 4 && fa.compare(fa.size() - 4, 4, ".log") == 0);
  const bool sameName = FoldName(mapping, a) == FoldName(mapping, b);
  if (sameName) Require(fa == fb);
  // Short names are escaped whole: different names, different files.
  if (!sameName && a.size() * 3 + 4 <= kLogNameBytes && b.size() * 3 + 4 <= kLogNameBytes) Require(fa != fb);
  return 0;
}
