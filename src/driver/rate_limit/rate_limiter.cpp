#include "driver/rate_limit/rate_limiter.hpp"

#include <openssl/rand.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/cache/weighted_cache.hpp"
#include "core/env/clock.hpp"
#include "events/security/security_event.hpp"
#include "log/log.hpp"

namespace didiz::driver::rate_limit {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

class SteadyClock final : public MonotonicClock {
 public:
  Instant now() const override { return core::env::system_clock()->monotonic().time_since_epoch(); }
};

// now + window, saturating at the largest instant.
Instant window_end_after(Instant now, std::uint64_t window_secs) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t room_secs = static_cast<std::uint64_t>((max - now.count()) / kNanosPerSecond);
  if (window_secs >= room_secs) return Instant(max);
  return now + std::chrono::seconds(static_cast<std::int64_t>(window_secs));
}

std::uint64_t retry_after_secs(Instant now, Instant window_end) {
  const std::int64_t left = window_end.count() - now.count();
  const std::uint64_t secs = left > 0 ? static_cast<std::uint64_t>(left / kNanosPerSecond) : 0;
  return secs < 1 ? 1 : secs;
}

std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

struct BucketKey {
  RateLimitKey key;
  RateLimitClass request_class;
  friend bool operator==(const BucketKey&, const BucketKey&) = default;
};
struct BucketKeyHash {
  std::size_t operator()(const BucketKey& k) const {
    return k.key.hash() * 31 + static_cast<std::size_t>(k.request_class);
  }
};

}  // namespace

struct RateLimitBucket {
  std::mutex lock;  // "rate limit bucket lock"
  std::uint64_t count = 0;
  Instant window_end{0};
};

// Sharded least-recently-used store of buckets. Few buckets stay in one shard
// so that the bound is exact; many are spread over up to 64 shards of an equal
// share.
class RateLimiter::Store {
 public:
  explicit Store(std::uint64_t capacity) : capacity_(capacity) {
    const std::size_t shards = capacity >= 64 * 64 ? 64 : capacity >= 16 * 64 ? 16 : 1;
    for (std::size_t i = 0; i < shards; ++i) {
      shards_.push_back(std::make_unique<Shard>(core::cache::CacheOptions{capacity / shards, std::nullopt}));
    }
  }

  std::shared_ptr<RateLimitBucket> get(const BucketKey& k) const { return shard(k).get(k).value_or(nullptr); }

  // The bucket of `k`, created with `window_end` when absent.
  std::shared_ptr<RateLimitBucket> get_or_create(const BucketKey& k, Instant window_end) const {
    return shard(k).get_or_insert_with(k, [&] {
      auto b = std::make_shared<RateLimitBucket>();
      b->window_end = window_end;
      return b;
    });
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& s : shards_) n += s->entry_count();
    return n;
  }
  std::uint64_t capacity() const { return capacity_; }

 private:
  using Shard = core::cache::WeightedCache<BucketKey, std::shared_ptr<RateLimitBucket>, BucketKeyHash>;
  Shard& shard(const BucketKey& k) const { return *shards_[(BucketKeyHash{}(k) >> 7) % shards_.size()]; }
  std::uint64_t capacity_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

std::shared_ptr<const MonotonicClock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

RateLimitKey::RateLimitKey(Kind k, std::uint64_t h) : kind_(k) {
  for (int i = 0; i < 8; ++i) bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (8 * i));
}

RateLimitKey RateLimitKey::ip(const ClientAddress& address) {
  RateLimitKey out(Kind::kIp, 0);
  const ClientAddress canonical =
      address.is_address() ? address : ClientAddress::from_ip(boost::asio::ip::make_address_v4("127.0.0.1"));
  out.bytes_[0] = static_cast<std::uint8_t>(canonical.tag());
  std::copy(canonical.bytes().begin(), canonical.bytes().end(), out.bytes_.begin() + 1);
  return out;
}

std::string_view RateLimitKey::label() const {
  switch (kind_) {
    case Kind::kIp: return "ip";
    case Kind::kToken: return "token";
    case Kind::kUser: return "user";
  }
  return "ip";
}

std::size_t RateLimitKey::hash() const {
  std::uint64_t h = 0xcbf29ce484222325ull ^ static_cast<std::uint64_t>(kind_);
  for (std::uint8_t b : bytes_) h = (h ^ b) * 0x100000001b3ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint64_t keyed_identity_hash(const std::array<std::uint8_t, 16>& key, std::string_view text) {
  auto load = [](const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  };
  const std::uint64_t k0 = load(key.data()), k1 = load(key.data() + 8);
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  std::string message(text);
  message.push_back(static_cast<char>(0xFF));
  const std::size_t len = message.size();
  const auto* p = reinterpret_cast<const std::uint8_t*>(message.data());
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const std::uint64_t m = load(p + i);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xFF) << 56;
  for (std::size_t j = 0; i + j < len; ++j) last |= static_cast<std::uint64_t>(p[i + j]) << (8 * j);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::array<std::uint8_t, 16> random_hash_key() {
  std::array<std::uint8_t, 16> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    std::fprintf(stderr, "the operating system's random source failed\n");
    std::abort();
  }
  return key;
}

RateLimiter::Options RateLimiter::options_from(const config::resolve::RateLimitSettings& s) {
  Options o;
  o.enabled = s.enabled;
  o.max_clients = s.max_clients;
  o.trusted_proxies = s.trusted_proxies;
  o.limits = {ClassLimit{s.listing.requests, s.listing.window_secs},
              ClassLimit{s.metadata.requests, s.metadata.window_secs},
              ClassLimit{s.artifact.requests, s.artifact.window_secs},
              ClassLimit{s.upload.requests, s.upload.window_secs},
              ClassLimit{s.admin.requests, s.admin.window_secs},
              ClassLimit{s.authentication.requests, s.authentication.window_secs}};
  return o;
}

namespace {
std::uint64_t bucket_bound(std::uint64_t max_clients) {
  const std::uint64_t bound = max_clients > std::numeric_limits<std::uint64_t>::max() / 6
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : 6 * max_clients;
  return bound < 1 ? 1 : bound;
}
}  // namespace

RateLimiter::RateLimiter(Options o)
    : enabled_(o.enabled),
      trusted_proxies_(std::move(o.trusted_proxies)),
      limits_(o.limits),
      clock_(o.clock ? std::move(o.clock) : steady_clock()),
      hash_key_(random_hash_key()),
      store_(std::make_unique<Store>(bucket_bound(o.max_clients))) {}

RateLimiter::~RateLimiter() = default;

bool RateLimiter::is_trusted_proxy(const boost::asio::ip::address& address) const {
  return driver::is_trusted_proxy(trusted_proxies_, address);
}

std::uint64_t RateLimiter::token_key_hash(std::string_view token_identity) const {
  return keyed_identity_hash(hash_key_, token_identity);
}

namespace {
void log_denial(const RateLimitDenial& d) {
  DIDIZ_INFO(events::security::kSecurityTarget, "request rate limit denied", {"security_event", true},
             {"event", "rate_limit"}, {"action", "http_request"}, {"result", "denied"},
             {"class", rate_limit_class_label(d.request_class)}, {"client", d.key.label()},
             {"retry_after", d.retry_after});
}
}  // namespace

std::optional<RateLimitDenial> RateLimiter::check(const RateLimitKey& key, RateLimitClass c) const {
  const auto ci = static_cast<std::size_t>(c);
  const ClassLimit& limit = limits_[ci];
  if (!limit.limited()) return std::nullopt;
  auto bucket = store_->get(BucketKey{key, c});
  if (!bucket) return std::nullopt;
  const Instant now = clock_->now();
  std::uint64_t retry = 0;
  {
    std::lock_guard lock(bucket->lock);
    if (bucket->count < limit.requests || now >= bucket->window_end) return std::nullopt;
    retry = retry_after_secs(now, bucket->window_end);
  }
  denied_[ci].fetch_add(1, std::memory_order_relaxed);
  RateLimitDenial denial{key, c, retry};
  log_denial(denial);
  return denial;
}

std::optional<RateLimitDenial> RateLimiter::admit(const RateLimitKey& key, RateLimitClass c) const {
  const auto ci = static_cast<std::size_t>(c);
  const ClassLimit& limit = limits_[ci];
  if (!limit.limited()) return std::nullopt;
  const Instant now = clock_->now();
  auto bucket = store_->get_or_create(BucketKey{key, c}, window_end_after(now, limit.window_secs));
  std::uint64_t retry = 0;
  {
    std::lock_guard lock(bucket->lock);
    if (now >= bucket->window_end) {
      bucket->window_end = window_end_after(now, limit.window_secs);
      bucket->count = 0;
    }
    if (bucket->count < limit.requests) {
      ++bucket->count;
      allowed_[ci].fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    retry = retry_after_secs(now, bucket->window_end);
  }
  denied_[ci].fetch_add(1, std::memory_order_relaxed);
  RateLimitDenial denial{key, c, retry};
  log_denial(denial);
  return denial;
}

std::array<ClassCounters, kRateLimitClassCount> RateLimiter::class_counters() const {
  std::array<ClassCounters, kRateLimitClassCount> out;
  for (std::size_t i = 0; i < kRateLimitClassCount; ++i) {
    out[i] = ClassCounters{rate_limit_class_label(kRateLimitClasses[i]), allowed_[i].load(std::memory_order_relaxed),
                           denied_[i].load(std::memory_order_relaxed)};
  }
  return out;
}

std::size_t RateLimiter::bucket_count() const { return store_->size(); }
std::uint64_t RateLimiter::bucket_capacity() const { return store_->capacity(); }

std::optional<RateLimitClass> classify_request_path(std::string_view method, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (method != "OPTIONS" && method != "GET" && method != "HEAD") return RateLimitClass::kUpload;
  if (path.size() < 5) return std::nullopt;
  if (path.ends_with("/+api") || path.find("/+api/") != std::string_view::npos) return RateLimitClass::kAdmin;
  return std::nullopt;
}

core::http::Response deny_request(const RateLimitDenial& denial) {
  core::http::Response r = core::http::Response::text(429, "rate limit exceeded");
  r.headers.set("retry-after", std::to_string(denial.retry_after));
  return r;
}

core::http::Response reject_malformed_forwarded_header() {
  DIDIZ_INFO(events::security::kSecurityTarget, "rejected request with malformed forwarded header",
             {"security_event", true}, {"event", "rate_limit"}, {"action", "http_request"}, {"result", "rejected"},
             {"reason", "malformed_forwarded_header"});
  return core::http::Response::text(400, "malformed forwarded header");
}

}  // namespace didiz::driver::rate_limit
