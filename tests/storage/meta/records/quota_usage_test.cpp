#include "storage/meta/records/quota_usage.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace didiz::storage::meta {
namespace {

// Reads a stored value and writes it back; the text must come back byte for byte.
using RoundTrip = std::function<MetaResult<std::string>(std::string_view)>;
template <class T>
RoundTrip round_trip_of() {
  return [](std::string_view text) -> MetaResult<std::string> {
    auto v = T::from_json(text);
    if (!v) return std::unexpected(v.error());
    return v->to_json();
  };
}
RoundTrip references_round_trip() {
  return [](std::string_view text) -> MetaResult<std::string> {
    auto v = references_from_json(text);
    if (!v) return std::unexpected(v.error());
    return references_to_json(*v);
  };
}

TEST(QuotaUsageRecords, StoredFormsRoundTripByteForByte) {
  struct Case {
    const char* name;
    RoundTrip trip;
    std::string stored;
  };
  const Case cases[] = {
      {"usage", round_trip_of<QuotaUsage>(),
       R"({"artifact_bytes":{"committed":18446744073709551615,"reserved":2},"accounted_bytes":{"committed":3,)"
       R"("reserved":4},"resources":{"committed":5,"reserved":0}})"},
      {"resource", round_trip_of<ResourceUsage>(),
       R"({"references":{"committed":1,"reserved":2},"artifact_bytes":{"committed":30,"reserved":40},)"
       R"("groups":{"committed":1,"reserved":1}})"},
      {"blob", round_trip_of<BlobUsage>(), R"({"bytes":10,"references":{"committed":1,"reserved":1}})"},
      {"group", references_round_trip(), R"({"committed":0,"reserved":7})"},
  };
  for (const auto& c : cases) {
    auto back = c.trip(c.stored);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().text();
    EXPECT_EQ(*back, c.stored) << c.name;
  }
}

TEST(QuotaUsageRecords, ReadersAcceptAnyOrderAndTheOlderResourceShape) {
  auto usage = QuotaUsage::from_json(
      R"( {"resources":{"reserved":1,"committed":2},"extra":[1],"accounted_bytes":{"committed":3,"reserved":4},)"
      R"("artifact_bytes":{"committed":5,"reserved":6}} )");
  ASSERT_TRUE(usage.has_value()) << usage.error().text();
  EXPECT_EQ(*usage, (QuotaUsage{{5, 6}, {3, 4}, {2, 1}}));

  // Rows from before per-resource byte limits: zero artifact bytes, written back with them.
  auto old = ResourceUsage::from_json(R"({"references":{"committed":1,"reserved":0},"groups":{"committed":1,"reserved":0}})");
  ASSERT_TRUE(old.has_value()) << old.error().text();
  EXPECT_EQ(old->artifact_bytes, (QuotaValue{0, 0}));
  EXPECT_EQ(old->to_json(),
            R"({"references":{"committed":1,"reserved":0},"artifact_bytes":{"committed":0,"reserved":0},)"
            R"("groups":{"committed":1,"reserved":0}})");
}

TEST(QuotaUsageRecords, MalformedRowsFailAsDecodeErrors) {
  struct Case {
    std::string stored;
    std::string message_part;
  };
  const Case cases[] = {
      {R"({"bytes":1})", "missing field `references`"},
      {R"({"bytes":1,"bytes":2,"references":{"committed":0,"reserved":1}})", "duplicate field `bytes`"},
      {R"({"bytes":-1,"references":{"committed":0,"reserved":1}})", "u64"},
      {R"({"bytes":1,"references":{"committed":0}})", "missing field `reserved`"},
      {R"({"bytes":1,"references":{"committed":0,"reserved":1}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = BlobUsage::from_json(c.stored);
    ASSERT_FALSE(r.has_value()) << c.stored;
    EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode) << c.stored;
    EXPECT_NE(r.error().text().find(c.message_part), std::string::npos) << c.stored << " -> " << r.error().text();
  }
  auto usage = QuotaUsage::from_json(R"({"artifact_bytes":{"committed":0,"reserved":0}})");
  ASSERT_FALSE(usage.has_value());
  EXPECT_NE(usage.error().text().find("missing field `accounted_bytes`"), std::string::npos) << usage.error().text();
}

TEST(QuotaKey, PartsAreJsonStringsSoDistinctListsNeverShareAKey) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string key;
  };
  const Case cases[] = {
      {{"main", "web"}, R"(["main","web"])"},
      {{"main", "web", "1.0"}, R"(["main","web","1.0"])"},
      {{"m", "a\"b\\c"}, R"(["m","a\"b\\c"])"},
      {{"m", "\b\t\n\f\r\x01\x1f\x7f"}, "[\"m\",\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"]"},
      {{"m", "caf\xc3\xa9/x"}, "[\"m\",\"caf\xc3\xa9/x\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(quota_key(c.parts), c.key);
  EXPECT_NE(quota_key({"a,b", "c"}), quota_key({"a", "b,c"}));
  EXPECT_NE(quota_key({"a\",\"b", "c"}), quota_key({"a", "b\",\"c"}));
}

TEST(QuotaViolations, JudgesEachLimitOnlyWhenTheReservationAddsToIt) {
  using V = QuotaViolation;
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    const char* name;
    QuotaValue accounted, resources, groups;
    std::uint64_t bytes;
    bool blob_new, resource_new, group_new;
    QuotaLimits limits;
    bool resource_bytes_exceeded;
    std::vector<V> expected;
  };
  const Case cases[] = {
      {"no limits", {9, 9}, {9, 9}, {9, 9}, 100, true, true, true, {}, false, {}},
      {"resource bytes exceeded alone", {}, {}, {}, 1, false, false, false, {}, true, {V::kArtifactBytes}},
      {"artifact at limit", {}, {}, {}, 10, false, false, false, {.max_artifact_bytes = 10}, false, {}},
      {"artifact over limit", {}, {}, {}, 11, false, false, false, {.max_artifact_bytes = 10}, false,
       {V::kArtifactBytes}},
      {"accounted reaches limit", {4, 5}, {}, {}, 1, true, false, false, {.max_accounted_bytes = 10}, false, {}},
      {"accounted over limit", {4, 5}, {}, {}, 2, true, false, false, {.max_accounted_bytes = 10}, false,
       {V::kAccountedBytes}},
      {"known digest never breaks accounted", {10, 0}, {}, {}, 5, false, false, false, {.max_accounted_bytes = 10},
       false, {}},
      {"accounted past 2^64-1 breaks rather than fails", {kMax, kMax}, {}, {}, 1, true, false, false,
       {.max_accounted_bytes = kMax}, false, {V::kAccountedBytes}},
      {"zero resources: a new one breaks", {}, {}, {}, 1, false, true, false, {.max_resources = 0}, false,
       {V::kResources}},
      {"zero resources: an existing one does not", {}, {1, 0}, {}, 1, false, false, false, {.max_resources = 0},
       false, {}},
      {"three resources admit a third", {}, {1, 1}, {}, 1, false, true, false, {.max_resources = 3}, false, {}},
      {"three resources refuse a fourth", {}, {2, 1}, {}, 1, false, true, false, {.max_resources = 3}, false,
       {V::kResources}},
      {"groups per resource", {}, {}, {0, 2}, 1, false, false, true, {.max_groups_per_resource = 2}, false,
       {V::kGroupsPerResource}},
      {"all four in order", {0, 10}, {1, 0}, {1, 0}, 20, true, true, true,
       {.max_artifact_bytes = 5, .max_accounted_bytes = 10, .max_resources = 1, .max_groups_per_resource = 1},
       false, {V::kArtifactBytes, V::kAccountedBytes, V::kResources, V::kGroupsPerResource}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quota_violations(c.accounted, c.resources, c.groups, c.bytes, c.blob_new, c.resource_new, c.group_new,
                               c.limits, c.resource_bytes_exceeded),
              c.expected)
        << c.name;
  }
}

TEST(QuotaError, TextsAndKinds) {
  using V = QuotaViolation;
  struct Case {
    QuotaError error;
    QuotaError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {QuotaError(MetaError::read_only()), QuotaError::Kind::Store, "I/O error: metadata store is read-only"},
      {QuotaError::empty("resource"), QuotaError::Kind::Empty, "resource must not be empty"},
      {QuotaError::field_too_long("repository", 512), QuotaError::Kind::FieldTooLong, "repository exceeds 512 bytes"},
      {QuotaError::group_without_resource(), QuotaError::Kind::GroupWithoutResource, "group requires a resource"},
      {QuotaError::digest_size("sha256:ab", 10, 11), QuotaError::Kind::DigestSize,
       "digest sha256:ab was already accounted with 10 bytes, not 11"},
      {QuotaError::counter_overflow(), QuotaError::Kind::CounterOverflow, "quota counter overflow"},
      {QuotaError::reservation_unavailable("0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b"),
       QuotaError::Kind::ReservationUnavailable,
       "quota reservation 0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b is missing or already committed"},
      {QuotaError::exceeded({V::kAccountedBytes, V::kResources}), QuotaError::Kind::Exceeded,
       "quota exceeded: [AccountedBytes, Resources]"},
      {QuotaError::exceeded({V::kGroupsPerResource}), QuotaError::Kind::Exceeded,
       "quota exceeded: [GroupsPerResource]"},
      {QuotaError::resource_exceeded(101), QuotaError::Kind::ResourceExceeded,
       "resource quota exceeded at 101 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.to_error().message(), c.text);
  }
  EXPECT_TRUE(QuotaError(MetaError::read_only()).store_error()->is_read_only_refusal());
}

TEST(QuotaCounters, AdditionsRefuseOverflowAndSubtractionsRefuseUnderflow) {
  std::uint64_t c = UINT64_MAX - 1;
  ASSERT_TRUE(quota_add(c, 1).has_value());
  EXPECT_EQ(c, UINT64_MAX);
  auto over = quota_add(c, 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), QuotaError::Kind::CounterOverflow);
  EXPECT_EQ(c, UINT64_MAX);

  std::uint64_t d = 1;
  auto under = quota_sub(d, 2);
  ASSERT_FALSE(under.has_value());
  EXPECT_EQ(under.error().store_error()->kind(), MetaErrorKind::DriverPrecondition);
  EXPECT_EQ(under.error().text(), "driver precondition failed: quota counter underflow");
  EXPECT_EQ(d, 1u);
}

}  // namespace
}  // namespace didiz::storage::meta
