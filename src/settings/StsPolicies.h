// Strict transport security: the hosts that told us, over TLS, to be reached
// only over TLS, and until when. Kept in the settings as one string,
// "host port expiry" entries (expiry in seconds since the epoch) separated
// by ';'. Host names are compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* QELVO_STS_KEY = "STS";

struct StsRecord {
  std::string host;  // lower case
  int32_t port = 0;  // 1..65535
  int64_t expires = 0;

  bool operator==(const StsRecord&) const = default;
};

class StsPolicies {
 public:
  // At most this many hosts are kept; the one expiring first gives way.
  static constexpr size_t kMostHosts = 32;
  // A duration past ten years is cut to it: a policy is never forever.
  static constexpr int64_t kLongestDuration = 10LL * 366 * 24 * 3600;

  // Entries that do not read as "host port expiry" with a port in range and
  // a host without spaces or ';' are skipped; so are those expired at now.
  static StsPolicies Parse(std::string_view text, int64_t now);
  std::string Serialize() const;

  // The policy for host still in force at now.
  std::optional<StsRecord> Find(std::string_view host, int64_t now) const;
  // What a TLS link's "sts=duration=D" asks: keep host on port for duration
  // seconds from now; a duration of 0 removes the host's policy.
  void Set(std::string_view host, int32_t port, int64_t duration, int64_t now);

  const std::vector<StsRecord>& Entries() const { return entries_; }

 private:
  std::vector<StsRecord> entries_;
};
