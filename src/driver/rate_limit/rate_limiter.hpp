#pragma once
// The hosted request rate limiter: fixed-window counters per identity key and
// request class.
//
// A bucket (key, class) counts the requests admitted in its current window;
// the window starts at the first request after the previous one ended (not
// aligned to the clock) and lasts `window_secs`. admit() counts a request,
// check() only tests (it runs before a password derivation, so that an
// exhausted client costs none). A class whose `requests` or `window_secs` is 0
// is not limited: nothing is created or counted for it. Buckets live in a
// store bounded to 6 x `max_clients` buckets (saturating; at least 1) without
// time-based expiry; when it is full the least recently used bucket goes, and
// a key whose bucket went starts afresh.
//
// Denials are reported as security events at `didiz::security` and counted
// per class; retry_after is the whole seconds left in the window, at least 1.
//
// Thread-safety: every method may be called from any thread. The store is
// sharded; a bucket's own mutex is held only for a few comparisons.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/model/server_sections.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/http/response.hpp"
#include "driver/client_address.hpp"
#include "driver/rate_limit/rate_limit_class.hpp"

namespace didiz::driver::rate_limit {

// A monotonic instant: nanoseconds since an arbitrary origin.
using Instant = std::chrono::nanoseconds;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() const = 0;
};

// The process's steady clock.
std::shared_ptr<const MonotonicClock> steady_clock();

// A clock that moves only when told to (tests, benchmarks).
class ManualClock final : public MonotonicClock {
 public:
  explicit ManualClock(Instant start = Instant(0)) : now_(start.count()) {}
  Instant now() const override { return Instant(now_.load()); }
  void set(Instant t) { now_.store(t.count()); }
  void advance(std::chrono::nanoseconds d) { now_.fetch_add(d.count()); }

 private:
  std::atomic<std::int64_t> now_;
};

// Whose requests are counted.
class RateLimitKey {
 public:
  enum class Kind : std::uint8_t { kIp = 0, kToken = 1, kUser = 2 };

  static RateLimitKey ip(const ClientAddress& address);
  static RateLimitKey token(std::uint64_t hash) { return RateLimitKey(Kind::kToken, hash); }
  static RateLimitKey user(std::uint64_t hash) { return RateLimitKey(Kind::kUser, hash); }

  Kind kind() const { return kind_; }
  // "ip", "token" or "user".
  std::string_view label() const;
  std::size_t hash() const;
  friend bool operator==(const RateLimitKey&, const RateLimitKey&) = default;

 private:
  RateLimitKey(Kind k, std::uint64_t h);
  Kind kind_ = Kind::kIp;
  std::array<std::uint8_t, 17> bytes_{};  // address tag and bytes, or the hash
};

// SipHash-1-3 of `text`'s bytes followed by one 0xFF byte, under `key`.
std::uint64_t keyed_identity_hash(const std::array<std::uint8_t, 16>& key, std::string_view text);
// 16 bytes from the operating system's random source.
std::array<std::uint8_t, 16> random_hash_key();

struct ClassLimit {
  std::uint64_t requests = 0;
  std::uint64_t window_secs = 0;
  bool limited() const { return requests != 0 && window_secs != 0; }
};

struct RateLimitDenial {
  RateLimitKey key;
  RateLimitClass request_class;
  std::uint64_t retry_after = 1;
};

struct ClassCounters {
  std::string_view label;
  std::uint64_t allowed = 0;
  std::uint64_t denied = 0;
};

class RateLimiter {
 public:
  struct Options {
    bool enabled = false;
    std::uint64_t max_clients = 8192;
    std::vector<config::model::IpNetwork> trusted_proxies;
    std::array<ClassLimit, kRateLimitClassCount> limits{};
    std::shared_ptr<const MonotonicClock> clock;  // steady_clock() when null
  };

  explicit RateLimiter(Options options);
  // From the resolved `rate_limit` section.
  static Options options_from(const config::resolve::RateLimitSettings& settings);
  ~RateLimiter();

  bool enabled() const { return enabled_; }
  const std::vector<config::model::IpNetwork>& trusted_proxies() const { return trusted_proxies_; }
  bool is_trusted_proxy(const boost::asio::ip::address& address) const;
  std::uint64_t token_key_hash(std::string_view token_identity) const;

  std::optional<RateLimitDenial> check(const RateLimitKey& key, RateLimitClass c) const;
  std::optional<RateLimitDenial> admit(const RateLimitKey& key, RateLimitClass c) const;

  std::array<ClassCounters, kRateLimitClassCount> class_counters() const;
  // Buckets held now (tests, diagnostics).
  std::size_t bucket_count() const;
  std::uint64_t bucket_capacity() const;

 private:
  class Store;
  bool enabled_;
  std::vector<config::model::IpNetwork> trusted_proxies_;
  std::array<ClassLimit, kRateLimitClassCount> limits_;
  std::shared_ptr<const MonotonicClock> clock_;
  std::array<std::uint8_t, 16> hash_key_;
  std::unique_ptr<Store> store_;
  mutable std::array<std::atomic<std::uint64_t>, kRateLimitClassCount> allowed_{};
  mutable std::array<std::atomic<std::uint64_t>, kRateLimitClassCount> denied_{};
};

// The generic class of a request by method and path: upload for any method
// but OPTIONS, GET and HEAD; admin for a path ending in "/+api" or containing
// "/+api/" (after its leading '/' are stripped, at least 5 bytes); else none.
std::optional<RateLimitClass> classify_request_path(std::string_view method, std::string_view path);

// The 429 answer of a denial ("rate limit exceeded", `retry-after`) and the
// 400 answer of a malformed forwarded header, each after its security event.
core::http::Response deny_request(const RateLimitDenial& denial);
core::http::Response reject_malformed_forwarded_header();

}  // namespace didiz::driver::rate_limit
