// The STS policies as the settings file holds them: whatever the text, each
// entry kept has a host without spaces or ';', a port in range and an expiry
// after now; what is written back reads back the same; and a policy set
// from a server's value is found until it expires.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/CapList.h"
#include "settings/StsPolicies.h"

namespace {
constexpr int64_t kNow = 1'800'000'000;

void Require(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  StsPolicies p = StsPolicies::Parse(text, kNow);
  Require(p.Entries().size() <= StsPolicies::kMostHosts);
  for (const StsRecord& e : p.Entries()) {
    Require(!e.host.empty() && e.port >= 1 && e.port <= 65535 && e.expires > kNow);
    for (char c : e.host) Require(static_cast<unsigned char>(c) > ' ' && c != ';' && !(c >= 'A' && c <= 'Z'));
    Require(text.find(std::to_string(e.port)) != std::string_view::npos);
  }
  Require(StsPolicies::Parse(p.Serialize(), kNow).Entries() == p.Entries());

  const StsPolicy offer = ParseStsValue(text);
  if (offer.port) Require(*offer.port >= 1);
  if (offer.port && offer.duration && *offer.duration > 0) {
    const int64_t duration = *offer.duration > INT64_MAX / 2 ? INT64_MAX / 2 : static_cast<int64_t>(*offer.duration);
    p.Set("fuzz.example", *offer.port, duration, kNow);
    const auto found = p.Find("FUZZ.example", kNow);
    Require(found && found->port == *offer.port && found->expires > kNow);
    Require(StsPolicies::Parse(p.Serialize(), kNow).Entries() == p.Entries());
  }
  return 0;
}
