#include "driver/rate_limit/rate_limiter.hpp"

#include <gtest/gtest.h>

namespace didiz::driver::rate_limit {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Instant(1'000'000'000'000));
  RateLimiter make(std::uint64_t requests, std::uint64_t window, std::uint64_t max_clients = 8192) {
    RateLimiter::Options o;
    o.enabled = true;
    o.max_clients = max_clients;
    o.clock = clock;
    for (auto& l : o.limits) l = ClassLimit{requests, window};
    return RateLimiter(std::move(o));
  }
};

RateLimitKey ip(const char* text) { return RateLimitKey::ip(ClientAddress::from_ip(boost::asio::ip::make_address(text))); }

TEST(RateLimiter, CountsFixedWindowsFromTheFirstRequest) {
  Fixture f;
  RateLimiter limiter = f.make(3, 60);
  const auto key = ip("203.0.113.7");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.admit(key, RateLimitClass::kListing)) << i;
  f.clock->advance(10s);
  auto denied = limiter.admit(key, RateLimitClass::kListing);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->retry_after, 50u);
  // Denials neither count nor extend the window.
  f.clock->advance(49s);
  ASSERT_TRUE(limiter.admit(key, RateLimitClass::kListing));
  f.clock->advance(1s);  // the window ended exactly now
  EXPECT_FALSE(limiter.admit(key, RateLimitClass::kListing));
  // A new window of 60 s from that request: two more fit, the third does not.
  f.clock->advance(59s);
  EXPECT_FALSE(limiter.admit(key, RateLimitClass::kListing));
  EXPECT_FALSE(limiter.admit(key, RateLimitClass::kListing));
  EXPECT_TRUE(limiter.admit(key, RateLimitClass::kListing));
  // Another class of the same client has its own budget.
  EXPECT_FALSE(limiter.admit(key, RateLimitClass::kAdmin));
  auto counters = limiter.class_counters();
  EXPECT_EQ(counters[0].label, "listing");
  EXPECT_EQ(counters[0].allowed, 6u);
  EXPECT_EQ(counters[0].denied, 3u);
  EXPECT_EQ(counters[4].allowed, 1u);
}

TEST(RateLimiter, RetryAfterIsWholeSecondsLeftAndAtLeastOne) {
  struct Case {
    std::chrono::nanoseconds left;
    std::uint64_t retry_after;
  };
  for (Case c : {Case{400ms, 1}, Case{1900ms, 1}, Case{2500ms, 2}, Case{59900ms, 59}}) {
    Fixture f;
    RateLimiter limiter = f.make(1, 60);
    const auto key = ip("198.51.100.1");
    EXPECT_FALSE(limiter.admit(key, RateLimitClass::kUpload));
    f.clock->advance(60s - c.left);
    auto denied = limiter.admit(key, RateLimitClass::kUpload);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->retry_after, c.retry_after) << c.left.count();
    auto checked = limiter.check(key, RateLimitClass::kUpload);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->retry_after, c.retry_after);
  }
}

TEST(RateLimiter, CheckNeverCreatesCountsOrResets) {
  Fixture f;
  RateLimiter limiter = f.make(1, 60);
  const auto key = RateLimitKey::user(limiter.token_key_hash("alice"));
  EXPECT_FALSE(limiter.check(key, RateLimitClass::kAuthentication));
  EXPECT_EQ(limiter.bucket_count(), 0u);
  EXPECT_FALSE(limiter.admit(key, RateLimitClass::kAuthentication));
  EXPECT_TRUE(limiter.check(key, RateLimitClass::kAuthentication));
  f.clock->advance(61s);
  EXPECT_FALSE(limiter.check(key, RateLimitClass::kAuthentication));  // window over
  EXPECT_EQ(limiter.class_counters()[5].allowed, 1u);
  EXPECT_FALSE(limiter.admit(key, RateLimitClass::kAuthentication));
}

TEST(RateLimiter, UnlimitedClassesTouchNothing) {
  Fixture f;
  for (auto [requests, window] : {std::pair<std::uint64_t, std::uint64_t>{0, 60}, {5, 0}}) {
    RateLimiter limiter = f.make(requests, window);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(limiter.admit(ip("10.0.0.1"), RateLimitClass::kArtifact));
    EXPECT_EQ(limiter.bucket_count(), 0u);
    EXPECT_EQ(limiter.class_counters()[2].allowed, 0u);
  }
}

TEST(RateLimiter, SaturatesTheBoundAndTheWindowEnd) {
  Fixture f;
  RateLimiter huge = f.make(1, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(huge.bucket_capacity(), std::numeric_limits<std::uint64_t>::max());
  const auto key = ip("192.0.2.1");
  EXPECT_FALSE(huge.admit(key, RateLimitClass::kListing));
  f.clock->advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_TRUE(huge.admit(key, RateLimitClass::kListing));  // the window never wrapped into the past

  RateLimiter tiny = f.make(1, 60, 1);
  EXPECT_EQ(tiny.bucket_capacity(), 6u);
  for (int i = 0; i < 7; ++i) {
    (void)tiny.admit(ip(("192.0.2." + std::to_string(i + 1)).c_str()), RateLimitClass::kListing);
  }
  EXPECT_EQ(tiny.bucket_count(), 6u);
  // The first client's bucket was the least recently used one: it starts afresh.
  EXPECT_FALSE(tiny.admit(ip("192.0.2.1"), RateLimitClass::kListing));
}

TEST(RateLimiter, ClassifiesPaths) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<RateLimitClass> c;
  };
  const Case cases[] = {{"GET", "/simple/+api", RateLimitClass::kAdmin},
                        {"GET", "//x/+api/y", RateLimitClass::kAdmin},
                        {"GET", "/+api", std::nullopt},
                        {"HEAD", "/pypi/simple/", std::nullopt},
                        {"DELETE", "/a", RateLimitClass::kUpload},
                        {"PROPFIND", "/", RateLimitClass::kUpload}};
  for (const Case& c : cases) EXPECT_EQ(classify_request_path(c.method, c.path), c.c) << c.method << c.path;
}

TEST(RateLimiter, AnswersDenialsAndMalformedHeaders) {
  auto r = deny_request(RateLimitDenial{ip("10.0.0.1"), RateLimitClass::kListing, 7});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body.bytes(), "rate limit exceeded");
  EXPECT_EQ(r.headers.get("retry-after"), "7");
  EXPECT_EQ(r.headers.get("content-type"), "text/plain; charset=utf-8");
  auto bad = reject_malformed_forwarded_header();
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.bytes(), "malformed forwarded header");
}

TEST(RateLimiter, KeysAndHashes) {
  EXPECT_EQ(RateLimitKey::ip(ClientAddress::no_peer()), ip("127.0.0.1"));
  EXPECT_EQ(ip("::ffff:10.0.0.5"), ip("10.0.0.5"));
  EXPECT_NE(RateLimitKey::token(5), RateLimitKey::user(5));
  // SipHash-1-3 under the key 00..0f: one 0xFF byte is appended to the text.
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_NE(keyed_identity_hash(key, "a"), keyed_identity_hash(key, "b"));
  EXPECT_EQ(keyed_identity_hash(key, "a"), keyed_identity_hash(key, "a"));
  EXPECT_NE(keyed_identity_hash(key, ""), keyed_identity_hash(random_hash_key(), ""));
}

}  // namespace
}  // namespace didiz::driver::rate_limit
