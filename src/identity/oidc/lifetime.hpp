#pragma once
// How long fetched provider keys stay fresh and usable. One rule for both key
// caches (browser sign-in metadata and the identity-token verifier).
//
// Thread-safety: pure functions.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "identity/oidc/fetch.hpp"

namespace didiz::identity::oidc {

inline constexpr std::int64_t kDefaultFreshSecs = 300;   // no max-age
inline constexpr std::int64_t kMaxFreshSecs = 900;       // cap on any max-age
inline constexpr std::int64_t kUsableSecs = 3'600;       // serving stale keys when the provider fails
inline constexpr std::int64_t kRefreshHoldSecs = 60;     // between refresh attempts

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

struct KeyLifetime {
  std::int64_t fresh_until_unix = 0;
  std::int64_t usable_until_unix = 0;
  bool storable = true;
};

// From the caching directives of the discovery answer `d` and the key-set
// answer `j`, fetched at `now`.
inline KeyLifetime key_lifetime(const CacheDirectives& d, const CacheDirectives& j, std::int64_t now) {
  KeyLifetime out;
  out.storable = d.storable && j.storable;
  if (d.no_cache || j.no_cache) {
    out.fresh_until_unix = out.usable_until_unix = now;
    return out;
  }
  const std::int64_t ttl = std::min({j.max_age.value_or(kDefaultFreshSecs), d.max_age.value_or(kDefaultFreshSecs), kMaxFreshSecs});
  out.fresh_until_unix = saturating_add(now, ttl);
  out.usable_until_unix =
      (d.must_revalidate || j.must_revalidate) ? out.fresh_until_unix : saturating_add(now, kUsableSecs);
  return out;
}

}  // namespace didiz::identity::oidc
