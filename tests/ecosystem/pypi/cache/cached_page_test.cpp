#include "ecosystem/pypi/cache/cached_page.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/cache/upstream_attestation.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;

TEST(CachedIndex, EnvelopeBytes) {
  CachedIndex page;
  page.header.fetched_at_unix = 1700000000;
  page.header.source = "https://up/simple/";
  page.header.fresh_secs = -5;
  page.body = "line\ndidiz1\nmore\0bytes"s;
  const std::string stored = page.encode();
  EXPECT_EQ(stored,
            "didiz1\n"
            R"({"source":"https://up/simple/","etag":null,"last_modified":null,"last_serial":null,)"
            R"("fetched_at_unix":1700000000,"content_type":null,"fresh_secs":-5})"
            "\n"s +
                page.body);
  EXPECT_EQ(CachedIndex::decode(stored), page);
  auto summary = decode_cached_record(stored);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->body_len, page.body.size());
  EXPECT_EQ(summary->stored_len, stored.size());
  EXPECT_EQ(summary->fresh_secs, -5);

  CachedIndex empty;
  const std::string e = empty.encode();
  EXPECT_EQ(e.back(), '\n');
  EXPECT_EQ(CachedIndex::decode(e)->body, "");
}

TEST(CachedIndex, DecodeTable) {
  struct Case {
    std::string value;
    bool ok;
    std::string body;
  };
  const Case cases[] = {
      {"didiz1\n{\"fetched_at_unix\":1}\r\nbody", true, "body"},
      {"didiz1\n {\"fetched_at_unix\":1,\"extra\":[1]} \nb", true, "b"},
      {"didiz1\n", false, ""},
      {"didiz1\n{\"fetched_at_unix\":1}", false, ""},
      {"didiz1\n\nbody", false, ""},
      {"didiz1\n{\"fetched_at_unix\":null}\n", false, ""},
      {"didiz1\n{\"etag\":\"e\"}\n", false, ""},
      {"didiz1\n{\"fetched_at_unix\":1,\"etag\":null,\"etag\":null}\n", false, ""},
      {"didiz1\n{\"fetched_at_unix\":1} x\n", false, ""},
      {R"({"fetched_at_unix":5,"body":[104,105]})", true, "hi"},
      {R"({"fetched_at_unix":5})", false, ""},
      {R"({"fetched_at_unix":5,"body":[256]})", false, ""},
      {"didi", false, ""},
  };
  for (const auto& c : cases) {
    auto d = CachedIndex::decode(c.value);
    EXPECT_EQ(d.has_value(), c.ok) << c.value;
    EXPECT_EQ(decode_cached_record(c.value).has_value(), c.ok) << c.value;
    if (d && c.ok) {
      EXPECT_EQ(d->body, c.body);
    }
  }
  EXPECT_EQ(decode_cached_record(R"({"fetched_at_unix":5,"body":[104,105]})")->body_len, 2u);
}

TEST(FreshnessOverlay, FormAndEffect) {
  EXPECT_EQ(encode_freshness_overlay({10, std::nullopt}), R"({"fetched_at_unix":10,"fresh_secs":null})");
  auto o = decode_freshness_overlay(R"({"fetched_at_unix":20})");
  ASSERT_TRUE(o.has_value());
  RecordHeader h;
  h.fetched_at_unix = 1;
  h.fresh_secs = 60;
  h.etag = "e";
  apply_freshness_overlay(h, *o);
  EXPECT_EQ(h.fetched_at_unix, 20);
  EXPECT_EQ(h.fresh_secs, std::nullopt);
  EXPECT_EQ(h.etag, "e");
  EXPECT_FALSE(decode_freshness_overlay(R"({"fresh_secs":1})"));
}

TEST(Freshness, WindowAndCutoff) {
  EXPECT_EQ(freshness_window(-5, 300), 0);
  EXPECT_EQ(freshness_window(std::nullopt, 300), 300);
  EXPECT_EQ(freshness_window(std::nullopt, -1), 0);
  EXPECT_EQ(freshness_window(900, 300), 300);
  EXPECT_EQ(freshness_window(100, 300), 100);
  RecordHeader h;
  h.fetched_at_unix = 1000;
  h.fresh_secs = -5;
  EXPECT_FALSE(cached_page_is_fresh(h, 1000, 300));
  h.fresh_secs = std::nullopt;
  EXPECT_TRUE(cached_page_is_fresh(h, 1299, 300));
  EXPECT_FALSE(cached_page_is_fresh(h, 1300, 300));
  EXPECT_TRUE(cached_page_is_fresh(h, 10, 300));  // fetched in the future
  // S = 0: kept however old; S = 60, W = 300: dropped at 360 seconds.
  EXPECT_FALSE(cached_page_past_stale_cutoff(h, 1000 + 10 * 365 * 86400, 300, 0));
  EXPECT_FALSE(cached_page_past_stale_cutoff(h, 1359, 300, 60));
  EXPECT_TRUE(cached_page_past_stale_cutoff(h, 1360, 300, 60));
  // Saturating arithmetic at the extremes.
  h.fetched_at_unix = std::numeric_limits<std::int64_t>::min();
  EXPECT_TRUE(cached_page_past_stale_cutoff(h, std::numeric_limits<std::int64_t>::max(), 300,
                                            std::numeric_limits<std::int64_t>::max()));
}

TEST(UpstreamAttestation, FormAndIdentity) {
  auto a = UpstreamAttestation::remote_only("https://up/p", "src", "demo", std::nullopt);
  EXPECT_EQ(serialize_upstream_attestation(a),
            R"({"project":"demo","url":"https://up/p","source":"src","upstream":null,"media_type":null,)"
            R"("etag":null,"last_modified":null,"fetched_at_unix":null,"fresh_secs":null,)"
            R"("must_revalidate":false,"availability":"remote_only","body":null})");
  auto b = deserialize_upstream_attestation(R"({"project":"demo","url":"https://up/p","source":"src",)"
                                            R"("availability":{"cached":null},"etag":"x","body":"{}"})");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->availability, AttestationAvailability::Cached);
  EXPECT_FALSE(b->must_revalidate);
  EXPECT_TRUE(same_attestation_identity(a, *b));
  b->upstream = "mirror";
  EXPECT_FALSE(same_attestation_identity(a, *b));
  for (const char* bad :
       {R"({"project":"p","url":"u","source":"s","availability":"local"})",
        R"({"project":"p","url":"u","source":"s","availability":"cached","must_revalidate":null})",
        R"({"url":"u","source":"s","availability":"cached"})", R"({"project":"p","url":"u","source":"s"})"}) {
    EXPECT_FALSE(deserialize_upstream_attestation(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace didiz::pypi
