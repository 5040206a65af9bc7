#include "storage/meta/records/quota.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core/text/ids.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_keys;
using test_support::table_rows;
using test_support::TempDir;
using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr std::array kQuotaTables{tables::kQuotaUsage,       tables::kQuotaResource, tables::kQuotaGroup,
                                  tables::kQuotaBlob,        tables::kQuotaReservation,
                                  tables::kQuotaAllocation, tables::kQuotaPending};

// Every row of every quota table, to show that a failed call changed nothing.
std::map<std::string, Rows> quota_snapshot(const MetaStore& store) {
  std::map<std::string, Rows> out;
  for (const auto& def : kQuotaTables) out[std::string(def.name)] = table_rows(store, def);
  return out;
}

std::string digest(char c) { return "sha256:" + std::string(64, c); }

QuotaReservationRequest request(std::string digest_text, std::uint64_t bytes,
                                std::optional<std::string> resource = std::nullopt,
                                std::optional<std::string> group = std::nullopt) {
  return {"main", std::move(digest_text), std::move(resource), std::move(group), bytes, 1700000000};
}

QuotaReservationRecord reserve_ok(const MetaStore& store, const QuotaReservationRequest& req,
                                  const QuotaLimits& limits = {}, std::optional<std::uint64_t> max_res = {}) {
  auto r = reserve_quota(store, req, limits, max_res);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r.value_or(QuotaReservationRecord{});
}

// Runs `fn` in one write transaction and commits it when fn succeeds.
template <class Fn>
auto in_txn(const MetaStore& store, Fn fn) {
  auto txn = store.begin_write();
  EXPECT_TRUE(txn.has_value());
  auto result = fn(*txn);
  if (result) {
    EXPECT_TRUE(txn->commit().has_value());
  }
  return result;
}

QuotaResult<bool> commit(const MetaStore& store, std::string_view id) {
  return in_txn(store, [&](WriteTransaction& t) { return commit_quota_reservation_in_txn(t, id); });
}

QuotaUsage usage(const MetaStore& store) { return read_quota_usage(store, "main").value(); }

std::optional<BlobUsage> blob_row(const MetaStore& store, char d) {
  auto txn = store.begin_read();
  auto table = txn->open_table(tables::kQuotaBlob);
  auto row = (**table).get(quota_key({"main", digest(d)}));
  if (!row->has_value()) return std::nullopt;
  return BlobUsage::from_json(**row).value();
}

std::optional<ResourceUsage> resource_row(const MetaStore& store, std::string_view resource) {
  auto txn = store.begin_read();
  auto table = txn->open_table(tables::kQuotaResource);
  auto row = (**table).get(quota_key({"main", resource}));
  if (!row->has_value()) return std::nullopt;
  return ResourceUsage::from_json(**row).value();
}

TEST(QuotaReservationRecord, StoredFormRoundTripsByteForByte) {
  const std::string stored[] = {
      R"({"id":"0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b","repository":"main","resource":"web","group":"1.0",)"
      R"("digest":"sha256:ab","bytes":18446744073709551615,"class":"hosted","state":"committed",)"
      R"("created_at_unix":-5,"violations":["artifact_bytes","groups_per_resource"],)"
      R"("resource_artifact_bytes":true})",
      R"({"id":"0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b","repository":"m","resource":null,"group":null,)"
      R"("digest":"d","bytes":0,"class":"hosted","state":"reserved","created_at_unix":0,"violations":[],)"
      R"("resource_artifact_bytes":false})",
  };
  for (const auto& s : stored) {
    auto r = QuotaReservationRecord::from_json(s);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->to_json(), s);
  }
}

TEST(QuotaReservationRecord, ReaderAcceptsOtherShapesAndNormalises) {
  const std::string canonical =
      R"({"id":"0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b","repository":"m","resource":null,"group":null,)"
      R"("digest":"d","bytes":3,"class":"hosted","state":"reserved","created_at_unix":9,)"
      R"("violations":["resources"],"resource_artifact_bytes":false})";
  const std::string variants[] = {
      // members in another order, absent resource and group, unknown members, words as objects
      R"({"resource_artifact_bytes":false,"violations":[{"resources":null}],"created_at_unix":9,)"
      R"("state":{"reserved":null},"class":"trash","bytes":3,"digest":"d","repository":"m","project":"x",)"
      R"("id":"0E7C0B5A-9D2F-4C1E-8A3B-5F6D7E8F9A0B"})",
      // the array form of the eleven values
      R"(["0e7c0b5a9d2f4c1e8a3b5f6d7e8f9a0b","m",null,null,"d",3,"cached","reserved",9,["resources"],false])",
  };
  for (const auto& v : variants) {
    auto r = QuotaReservationRecord::from_json(v);
    ASSERT_TRUE(r.has_value()) << v << ": " << r.error().text();
    EXPECT_EQ(r->to_json(), canonical) << v;
  }
}

TEST(QuotaReservationRecord, MalformedRecordsFailAsDecodeErrors) {
  const std::string base =
      R"("repository":"m","resource":null,"group":null,"digest":"d","bytes":3,"created_at_unix":9,)"
      R"("violations":[],"resource_artifact_bytes":false)";
  const std::string id = R"("id":"0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b",)";
  struct Case {
    std::string stored;
    std::string message_part;
  };
  const Case cases[] = {
      {"{" + id + base + R"(,"class":"hosted"})", "missing field `state`"},
      {"{" + id + base + R"(,"class":"hosted","state":"settled"})", "unknown variant `settled`"},
      {"{" + id + base + R"(,"class":"Hosted","state":"reserved"})", "unknown variant `Hosted`"},
      {"{" + id + base + R"(,"class":"hosted","state":"reserved","bytes":4})", "duplicate field `bytes`"},
      {R"({"id":"not-a-uuid",)" + base + R"(,"class":"hosted","state":"reserved"})", "not-a-uuid"},
      {"{" + id + base + R"(,"class":"hosted","state":"reserved"}])", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = QuotaReservationRecord::from_json(c.stored);
    ASSERT_FALSE(r.has_value()) << c.stored;
    EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
    EXPECT_NE(r.error().text().find(c.message_part), std::string::npos) << r.error().text();
  }
  auto bad_violation = QuotaReservationRecord::from_json(
      "{" + id + R"("repository":"m","digest":"d","bytes":3,"class":"hosted","state":"reserved",)"
      R"("created_at_unix":9,"violations":["disk"],"resource_artifact_bytes":false})");
  ASSERT_FALSE(bad_violation.has_value());
  EXPECT_NE(bad_violation.error().text().find("unknown variant `disk`"), std::string::npos);
}

TEST(QuotaReserve, RequestsAreValidatedBeforeTheStoreEvenWhenReadOnly) {
  TempDir dir;
  (void)open_store(dir);
  auto ro = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value());
  const std::string at_limit(512, 'x');
  const std::string past_limit(513, 'x');
  struct Case {
    QuotaReservationRequest req;
    std::string text;
  };
  const Case cases[] = {
      {{"", "d", {}, {}, 1, 0}, "repository must not be empty"},
      {{past_limit, "d", {}, {}, 1, 0}, "repository exceeds 512 bytes"},
      {{"m", "d", "", {}, 1, 0}, "resource must not be empty"},
      {{"m", "d", past_limit, {}, 1, 0}, "resource exceeds 512 bytes"},
      {{"m", "d", "r", "", 1, 0}, "group must not be empty"},
      {{"m", "d", "r", past_limit, 1, 0}, "group exceeds 512 bytes"},
      {{"m", "", "r", "g", 1, 0}, "digest must not be empty"},
      {{"m", past_limit, {}, {}, 1, 0}, "digest exceeds 512 bytes"},
      {{"m", "d", {}, "g", 1, 0}, "group requires a resource"},
      // the checks run in field order: a long repository is named before an empty digest
      {{past_limit, "", {}, "g", 1, 0}, "repository exceeds 512 bytes"},
  };
  for (const auto& c : cases) {
    auto r = reserve_quota(*ro, c.req, {}, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_NE(r.error().kind(), QuotaError::Kind::Store);
  }
  auto refused = reserve_quota(*ro, {at_limit, at_limit, at_limit, at_limit, 1, 0}, {}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().store_error()->is_read_only_refusal());
  for (auto* op : {+[](const MetaStore& s) { return release_quota_reservation(s, "x").error(); },
                   +[](const MetaStore& s) { return repair_abandoned_quota_reservations(s, 0, 1).error(); }}) {
    EXPECT_TRUE(op(*ro).store_error()->is_read_only_refusal());
  }
  EXPECT_EQ(read_quota_usage(*ro, "main").value(), QuotaUsage{});
}

TEST(QuotaReserve, FieldsOfExactly512BytesAreAcceptedAndKeptVerbatim) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string max(512, 'x');
  auto r = reserve_ok(store, {max, max, max, " G\xc3\xa9 ", 1, 0});
  EXPECT_EQ(r.resource, max);
  EXPECT_EQ(r.group, " G\xc3\xa9 ");
  EXPECT_EQ(core::text::Uuid::parse(r.id)->to_string(), r.id);
  EXPECT_EQ(core::text::Uuid::parse(r.id)->version(), 4);
}

TEST(QuotaReserve, StoresTheRecordPendingRowAndCounters) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = reserve_ok(store, request(digest('a'), 10, "web", "1.0"));
  EXPECT_EQ(r.state, QuotaReservationState::kReserved);
  EXPECT_EQ(r.created_at_unix, 1700000000);
  EXPECT_FALSE(r.resource_artifact_bytes);
  const auto id = core::text::Uuid::parse(r.id).value();
  EXPECT_EQ(table_rows(store, tables::kQuotaReservation), (Rows{{r.id, r.to_json()}}));
  EXPECT_EQ(table_rows(store, tables::kQuotaPending), (Rows{{encode_u128(id.to_u128()), std::string(1, '\0')}}));
  EXPECT_EQ(table_rows(store, tables::kQuotaUsage),
            (Rows{{"main",
                   R"({"artifact_bytes":{"committed":0,"reserved":10},"accounted_bytes":{"committed":0,"reserved":10},)"
                   R"("resources":{"committed":0,"reserved":1}})"}}));
  EXPECT_EQ(table_rows(store, tables::kQuotaResource),
            (Rows{{R"(["main","web"])",
                   R"({"references":{"committed":0,"reserved":1},"artifact_bytes":{"committed":0,"reserved":0},)"
                   R"("groups":{"committed":0,"reserved":1}})"}}));
  EXPECT_EQ(table_rows(store, tables::kQuotaGroup),
            (Rows{{R"(["main","web","1.0"])", R"({"committed":0,"reserved":1})"}}));
  EXPECT_EQ(table_rows(store, tables::kQuotaBlob),
            (Rows{{"[\"main\",\"" + digest('a') + "\"]", R"({"bytes":10,"references":{"committed":0,"reserved":1}})"}}));
  EXPECT_TRUE(table_rows(store, tables::kQuotaAllocation).empty());

  // Reserving is not idempotent: the same request again is a second reservation
  // that adds its bytes but no new blob, resource or group.
  auto again = reserve_ok(store, request(digest('a'), 10, "web", "1.0"));
  EXPECT_NE(again.id, r.id);
  EXPECT_EQ(usage(store), (QuotaUsage{{0, 20}, {0, 10}, {0, 1}}));
  EXPECT_EQ(resource_row(store, "web")->groups, (QuotaValue{0, 1}));
  EXPECT_EQ(resource_row(store, "web")->references, (References{0, 2}));
}

TEST(QuotaReserve, AReservationWithoutResourceTouchesOnlyUsageAndBlob) {
  TempDir dir;
  auto store = open_store(dir);
  reserve_ok(store, request(digest('a'), 7));
  EXPECT_EQ(table_rows(store, tables::kQuotaUsage).size(), 1u);
  EXPECT_EQ(table_rows(store, tables::kQuotaBlob).size(), 1u);
  EXPECT_TRUE(table_rows(store, tables::kQuotaResource).empty());
  EXPECT_TRUE(table_rows(store, tables::kQuotaGroup).empty());
  EXPECT_EQ(usage(store), (QuotaUsage{{0, 7}, {0, 7}, {0, 0}}));
}

TEST(QuotaReserve, ADigestKeepsTheSizeItWasFirstAccountedWith) {
  TempDir dir;
  auto store = open_store(dir);
  reserve_ok(store, request(digest('a'), 10));
  const auto before = quota_snapshot(store);
  auto other = reserve_quota(store, request(digest('a'), 11), {}, std::nullopt);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind(), QuotaError::Kind::DigestSize);
  EXPECT_EQ(other.error().text(), "digest " + digest('a') + " was already accounted with 10 bytes, not 11");
  EXPECT_EQ(quota_snapshot(store), before);
  // Another repository holds its own copy of the digest.
  auto elsewhere = request(digest('a'), 11);
  elsewhere.repository = "other";
  reserve_ok(store, elsewhere);
}

TEST(QuotaReserve, LimitsRefuseWithoutChangingAnything) {
  using V = QuotaViolation;
  struct Case {
    const char* name;
    std::vector<QuotaReservationRequest> before;  // admitted first, without limits
    QuotaReservationRequest req;
    QuotaLimits limits;
    std::optional<std::uint64_t> max_resource_bytes;
    std::optional<QuotaError::Kind> refused;  // none: admitted
    std::vector<V> violations;
    std::uint64_t total = 0;
  };
  const Case cases[] = {
      {"artifact at limit", {}, request(digest('a'), 10), {.max_artifact_bytes = 10}, {}, {}, {}},
      {"artifact over limit", {}, request(digest('a'), 11), {.max_artifact_bytes = 10}, {},
       QuotaError::Kind::Exceeded, {V::kArtifactBytes}},
      {"accounted reached, known digest", {request(digest('a'), 10)}, request(digest('a'), 10),
       {.max_accounted_bytes = 10}, {}, {}, {}},
      {"accounted reached, new digest", {request(digest('a'), 10)}, request(digest('b'), 1),
       {.max_accounted_bytes = 10}, {}, QuotaError::Kind::Exceeded, {V::kAccountedBytes}},
      {"resource bytes exactly at limit", {request(digest('a'), 60, "web")}, request(digest('b'), 40, "web"), {},
       100, {}, {}},
      {"resource bytes one past", {}, request(digest('b'), 101, "web"), {}, 100,
       QuotaError::Kind::ResourceExceeded, {}, 101},
      {"resource bytes beat the other limits", {}, request(digest('b'), 101, "web"), {.max_resources = 0}, 100,
       QuotaError::Kind::ResourceExceeded, {}, 101},
      {"new resource past max", {request(digest('a'), 1, "web")}, request(digest('b'), 1, "api"),
       {.max_resources = 1}, {}, QuotaError::Kind::Exceeded, {V::kResources}},
      {"existing resource", {request(digest('a'), 1, "web")}, request(digest('b'), 1, "web"), {.max_resources = 1},
       {}, {}, {}},
      {"new group past max", {request(digest('a'), 1, "web", "1")}, request(digest('b'), 1, "web", "2"),
       {.max_groups_per_resource = 1}, {}, QuotaError::Kind::Exceeded, {V::kGroupsPerResource}},
      {"two limits", {request(digest('a'), 5, "web")}, request(digest('b'), 6, "api"),
       {.max_accounted_bytes = 10, .max_resources = 1}, {}, QuotaError::Kind::Exceeded,
       {V::kAccountedBytes, V::kResources}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir);
    for (const auto& b : c.before) reserve_ok(store, b, {}, c.max_resource_bytes);
    const auto before = quota_snapshot(store);
    auto r = reserve_quota(store, c.req, c.limits, c.max_resource_bytes);
    if (!c.refused) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
      EXPECT_TRUE(r->violations.empty()) << c.name;
      EXPECT_EQ(r->resource_artifact_bytes, c.max_resource_bytes.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), *c.refused) << c.name;
    EXPECT_EQ(r.error().violations(), c.violations) << c.name;
    EXPECT_EQ(r.error().total(), c.total) << c.name;
    EXPECT_EQ(quota_snapshot(store), before) << c.name;
  }
}

TEST(QuotaReserve, AuditAdmitsAndRecordsBrokenLimits) {
  TempDir dir;
  auto store = open_store(dir);
  reserve_ok(store, request(digest('a'), 5, "web"));
  QuotaLimits limits{.max_artifact_bytes = 1, .max_accounted_bytes = 10, .max_resources = 1, .audit = true};
  auto r = reserve_ok(store, request(digest('b'), 6, "api"), limits);
  EXPECT_EQ(r.violations,
            (std::vector{QuotaViolation::kArtifactBytes, QuotaViolation::kAccountedBytes, QuotaViolation::kResources}));
  EXPECT_NE(r.to_json().find(R"("violations":["artifact_bytes","accounted_bytes","resources"])"), std::string::npos);
  EXPECT_EQ(usage(store), (QuotaUsage{{0, 11}, {0, 11}, {0, 2}}));
  // Under a per-resource limit the record starts with ArtifactBytes and counts the resource's bytes.
  auto over = reserve_ok(store, request(digest('c'), 50, "api"), {.audit = true}, 10);
  EXPECT_EQ(over.violations, std::vector{QuotaViolation::kArtifactBytes});
  EXPECT_TRUE(over.resource_artifact_bytes);
  EXPECT_EQ(resource_row(store, "api")->artifact_bytes, (QuotaValue{0, 50}));
}

TEST(QuotaReserve, CountersThatWouldOverflowRefuseTheReservation) {
  TempDir dir;
  auto store = open_store(dir);
  reserve_ok(store, request(digest('a'), UINT64_MAX - 1));
  const auto before = quota_snapshot(store);
  auto r = reserve_quota(store, request(digest('b'), 2), {}, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "quota counter overflow");
  EXPECT_EQ(quota_snapshot(store), before);
}

TEST(QuotaSettlement, CommitAndReleaseFollowThePresenceRule) {
  TempDir dir;
  auto store = open_store(dir);
  auto first = reserve_ok(store, request(digest('a'), 10, "web", "1.0"));
  auto second = reserve_ok(store, request(digest('a'), 10, "api"));
  EXPECT_EQ(usage(store), (QuotaUsage{{0, 20}, {0, 10}, {0, 2}}));
  EXPECT_EQ(blob_row(store, 'a')->references, (References{0, 2}));
  EXPECT_EQ(resource_row(store, "web")->references, (References{0, 1}));
  EXPECT_EQ(resource_row(store, "api")->references, (References{0, 1}));

  ASSERT_TRUE(commit(store, first.id).value());
  EXPECT_EQ(usage(store), (QuotaUsage{{10, 10}, {10, 0}, {1, 1}}));
  EXPECT_EQ(blob_row(store, 'a')->references, (References{1, 1}));
  EXPECT_EQ(resource_row(store, "web")->groups, (QuotaValue{1, 0}));
  ASSERT_TRUE(commit(store, second.id).value());
  EXPECT_EQ(usage(store), (QuotaUsage{{20, 0}, {10, 0}, {2, 0}}));
  EXPECT_EQ(blob_row(store, 'a')->references, (References{2, 0}));

  // A new reserved one of the digest, then both committed ones released: the
  // blob is held by the reserved one alone and its bytes move back to reserved.
  auto third = reserve_ok(store, request(digest('a'), 10, "web"));
  ASSERT_TRUE(release_quota_reservation(store, second.id).value());
  EXPECT_EQ(usage(store), (QuotaUsage{{10, 10}, {10, 0}, {1, 0}}));
  EXPECT_FALSE(resource_row(store, "api").has_value());
  ASSERT_TRUE(release_quota_reservation(store, first.id).value());
  EXPECT_EQ(usage(store), (QuotaUsage{{0, 10}, {0, 10}, {0, 1}}));
  EXPECT_EQ(resource_row(store, "web")->references, (References{0, 1}));
  EXPECT_EQ(resource_row(store, "web")->groups, (QuotaValue{0, 0}));
  EXPECT_TRUE(table_rows(store, tables::kQuotaGroup).empty());

  ASSERT_TRUE(release_quota_reservation(store, third.id).value());
  EXPECT_EQ(usage(store), QuotaUsage{});
  EXPECT_EQ(table_keys(store, tables::kQuotaUsage), std::vector<std::string>{"main"});  // the row stays
  for (const auto& def : {tables::kQuotaBlob, tables::kQuotaResource, tables::kQuotaGroup, tables::kQuotaReservation,
                          tables::kQuotaPending, tables::kQuotaAllocation}) {
    EXPECT_TRUE(table_rows(store, def).empty()) << def.name;
  }
}

TEST(QuotaSettlement, ResourceArtifactBytesFollowTheReservationsMadeUnderTheLimit) {
  TempDir dir;
  auto store = open_store(dir);
  auto limited = reserve_ok(store, request(digest('a'), 30, "web"), {}, 100);
  reserve_ok(store, request(digest('b'), 5, "web"));  // no per-resource limit: not counted there
  EXPECT_EQ(resource_row(store, "web")->artifact_bytes, (QuotaValue{0, 30}));
  ASSERT_TRUE(commit(store, limited.id).value());
  EXPECT_EQ(resource_row(store, "web")->artifact_bytes, (QuotaValue{30, 0}));
  ASSERT_TRUE(release_quota_reservation(store, limited.id).value());
  EXPECT_EQ(resource_row(store, "web")->artifact_bytes, (QuotaValue{0, 0}));
}

TEST(QuotaCommit, RecordsTheAllocationAndHappensOnce) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = reserve_ok(store, request(digest('a'), 10));
  ASSERT_TRUE(commit(store, r.id).value());
  auto rows = table_rows(store, tables::kQuotaReservation);
  ASSERT_EQ(rows.size(), 1u);
  auto stored = QuotaReservationRecord::from_json(rows[0].second).value();
  EXPECT_EQ(stored.state, QuotaReservationState::kCommitted);
  EXPECT_EQ(stored.created_at_unix, r.created_at_unix);
  EXPECT_TRUE(table_rows(store, tables::kQuotaPending).empty());
  EXPECT_EQ(table_rows(store, tables::kQuotaAllocation),
            (Rows{{"[\"main\",null,null,\"" + digest('a') + "\"]", "\"" + r.id + "\""}}));

  const auto before = quota_snapshot(store);
  EXPECT_FALSE(commit(store, r.id).value());
  EXPECT_EQ(quota_snapshot(store), before);
  for (bool commit_flag : {true, false}) {
    auto strict = in_txn(store, [&](WriteTransaction& t) { return settle_quota_reservation_in_txn(t, r.id, commit_flag); });
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().text(), "quota reservation " + r.id + " is missing or already committed");
  }
  EXPECT_EQ(quota_snapshot(store), before);
  EXPECT_FALSE(commit(store, "0e7c0b5a-9d2f-4c1e-8a3b-5f6d7e8f9a0b").value());
  EXPECT_FALSE(commit(store, "not an id").value());
}

TEST(QuotaCommit, StrictSettleCommitsOrReleasesInTheCallersTransaction) {
  TempDir dir;
  auto store = open_store(dir);
  auto kept = reserve_ok(store, request(digest('a'), 10));
  auto dropped = reserve_ok(store, request(digest('b'), 4));
  ASSERT_TRUE(in_txn(store, [&](WriteTransaction& t) { return settle_quota_reservation_in_txn(t, kept.id, true); }));
  ASSERT_TRUE(
      in_txn(store, [&](WriteTransaction& t) { return settle_quota_reservation_in_txn(t, dropped.id, false); }));
  EXPECT_EQ(usage(store), (QuotaUsage{{10, 0}, {10, 0}, {0, 0}}));
  EXPECT_EQ(table_keys(store, tables::kQuotaReservation), std::vector<std::string>{kept.id});

  // A transaction the caller abandons takes the commit with it.
  auto pending = reserve_ok(store, request(digest('c'), 1));
  const auto before = quota_snapshot(store);
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(commit_quota_reservation_in_txn(*txn, pending.id).value());
  }
  EXPECT_EQ(quota_snapshot(store), before);
}

TEST(QuotaRelease, AllocationsBelongToTheLatestCommitOfTheArtifact) {
  TempDir dir;
  auto store = open_store(dir);
  auto older = reserve_ok(store, request(digest('a'), 10, "web", "1.0"));
  auto newer = reserve_ok(store, request(digest('a'), 10, "web", "1.0"));
  ASSERT_TRUE(commit(store, older.id).value());
  ASSERT_TRUE(commit(store, newer.id).value());
  const std::string key = older.allocation_key();
  EXPECT_EQ(key, "[\"main\",\"web\",\"1.0\",\"" + digest('a') + "\"]");
  EXPECT_EQ(table_rows(store, tables::kQuotaAllocation), (Rows{{key, "\"" + newer.id + "\""}}));

  // Releasing the older one by id leaves the newer one's allocation row.
  ASSERT_TRUE(release_quota_reservation(store, older.id).value());
  EXPECT_EQ(table_rows(store, tables::kQuotaAllocation), (Rows{{key, "\"" + newer.id + "\""}}));

  auto by_artifact = [&](std::optional<std::string> resource, std::optional<std::string> group) {
    return in_txn(store, [&](WriteTransaction& t) {
      return release_quota_allocation_in_txn(t, "main", resource, group, digest('a'));
    });
  };
  const auto before = quota_snapshot(store);
  EXPECT_FALSE(by_artifact(std::nullopt, std::nullopt).value());
  EXPECT_FALSE(by_artifact("web", "2.0").value());
  EXPECT_EQ(quota_snapshot(store), before);
  ASSERT_TRUE(by_artifact("web", "1.0").value());
  EXPECT_EQ(usage(store), QuotaUsage{});
  EXPECT_TRUE(table_rows(store, tables::kQuotaAllocation).empty());
  EXPECT_TRUE(table_rows(store, tables::kQuotaReservation).empty());

  EXPECT_FALSE(release_quota_reservation(store, older.id).value());  // unknown id: false, nothing changes
}

TEST(QuotaRelease, PendingOnlyLeavesCommittedReservations) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = reserve_ok(store, request(digest('a'), 10));
  ASSERT_TRUE(commit(store, r.id).value());
  EXPECT_FALSE(in_txn(store, [&](WriteTransaction& t) { return release_quota_reservation_in_txn(t, r.id, true); })
                   .value());
  EXPECT_EQ(usage(store), (QuotaUsage{{10, 0}, {10, 0}, {0, 0}}));
}

// Replaces the repository's usage row behind the operations' back, as damage would.
void overwrite_usage_row(const MetaStore& store, const std::string& value) {
  auto txn = store.begin_write();
  auto t = txn->open_write_table(tables::kQuotaUsage);
  ASSERT_TRUE(t->insert("main", value));
  ASSERT_TRUE(txn->commit());
}

TEST(QuotaRelease, DamagedCountersAreRefusedRatherThanWrapped) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = reserve_ok(store, request(digest('a'), 10));
  overwrite_usage_row(store, QuotaUsage{}.to_json());
  const auto before = quota_snapshot(store);
  auto released = release_quota_reservation(store, r.id);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().text(), "driver precondition failed: quota counter underflow");
  EXPECT_EQ(quota_snapshot(store), before);

  // A committed total at the top of the range cannot take another commit.
  overwrite_usage_row(store, QuotaUsage{{UINT64_MAX, 10}, {0, 10}, {0, 0}}.to_json());
  const auto full = quota_snapshot(store);
  auto committed = commit(store, r.id);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().text(), "quota counter overflow");
  EXPECT_EQ(quota_snapshot(store), full);

  // An undecodable usage row is a decode error, not a zero.
  overwrite_usage_row(store, "{");
  auto read = read_quota_usage(store, "main");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), MetaErrorKind::Decode);
  auto reserve = reserve_quota(store, request(digest('b'), 1), {}, std::nullopt);
  ASSERT_FALSE(reserve.has_value());
  EXPECT_EQ(reserve.error().store_error()->kind(), MetaErrorKind::Decode);
}

TEST(QuotaRepair, ReleasesAbandonedReservationsInBatches) {
  TempDir dir;
  auto store = open_store(dir);
  auto kept = reserve_ok(store, request(digest('z'), 3, "web"));
  ASSERT_TRUE(commit(store, kept.id).value());
  for (int i = 0; i < 300; ++i) {
    auto req = request(digest(static_cast<char>('a' + i % 20)), 10, "p" + std::to_string(i % 7));
    reserve_ok(store, req);
  }
  EXPECT_EQ(repair_abandoned_quota_reservations(store, INT64_MAX, 0).value(), (QuotaRepairOutcome{0, 300}));
  EXPECT_EQ(repair_abandoned_quota_reservations(store, 1699999999, 128).value(), (QuotaRepairOutcome{0, 0}));
  std::vector<QuotaRepairOutcome> calls;
  for (;;) {
    calls.push_back(repair_abandoned_quota_reservations(store, INT64_MAX, kQuotaRepairBatch).value());
    if (calls.back().remaining == 0) break;
  }
  EXPECT_EQ(calls, (std::vector<QuotaRepairOutcome>{{128, 172}, {128, 44}, {44, 0}}));
  EXPECT_TRUE(table_rows(store, tables::kQuotaPending).empty());
  EXPECT_EQ(table_keys(store, tables::kQuotaReservation), std::vector<std::string>{kept.id});
  EXPECT_EQ(usage(store), (QuotaUsage{{3, 0}, {3, 0}, {1, 0}}));
}

TEST(QuotaRepair, TheCutoffPicksOldReservationsInIdOrder) {
  TempDir dir;
  auto store = open_store(dir);
  std::vector<std::string> old_ids;
  for (int i = 0; i < 5; ++i) {
    auto req = request(digest('a'), 1);
    req.now_unix = 100 + i;
    auto r = reserve_ok(store, req);
    if (i < 3) old_ids.push_back(r.id);
  }
  EXPECT_EQ(repair_abandoned_quota_reservations(store, 102, 2).value(), (QuotaRepairOutcome{2, 1}));
  // The two smallest old ids went; the third old one and the new ones stay.
  std::sort(old_ids.begin(), old_ids.end());
  auto left = table_keys(store, tables::kQuotaReservation);
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(std::count(left.begin(), left.end(), old_ids[0]), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), old_ids[1]), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), old_ids[2]), 1);
  EXPECT_EQ(release_all_abandoned_quota_reservations(store).value(), 3u);
  EXPECT_EQ(usage(store), (QuotaUsage{{0, 0}, {0, 0}, {0, 0}}));
}

TEST(QuotaRepair, APendingRowWithoutItsRecordStopsTheRepair) {
  TempDir dir;
  auto store = open_store(dir);
  auto r = reserve_ok(store, request(digest('a'), 1));
  {
    auto txn = store.begin_write();
    auto t = txn->open_write_table(tables::kQuotaReservation);
    ASSERT_TRUE(t->remove(r.id).value());
    ASSERT_TRUE(txn->commit());
  }
  const auto before = quota_snapshot(store);
  auto repaired = repair_abandoned_quota_reservations(store, INT64_MAX, 128);
  ASSERT_FALSE(repaired.has_value());
  EXPECT_EQ(repaired.error().kind(), QuotaError::Kind::ReservationUnavailable);
  EXPECT_EQ(repaired.error().text(), "quota reservation " + r.id + " is missing or already committed");
  EXPECT_EQ(quota_snapshot(store), before);
}

TEST(QuotaConcurrency, WritersCompetingForTheLastRoomNeverExceedTheLimit) {
  TempDir dir;
  auto store = open_store(dir);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 12;
  constexpr std::uint64_t kSize = 10;
  const QuotaLimits limits{.max_accounted_bytes = 500, .max_resources = 40};
  std::atomic<int> admitted{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread uploads distinct blobs; every third one commits at once,
        // every fourth admitted one is given back.
        const std::string d = "sha256:" + std::to_string(t) + "-" + std::to_string(i);
        auto r = reserve_quota(store, request(d, kSize, "p" + std::to_string((t * kPerThread + i) % 45)), limits,
                               std::nullopt);
        if (!r) {
          (r.error().kind() == QuotaError::Kind::Exceeded ? refused : other)++;
          continue;
        }
        admitted++;
        if (i % 3 == 0 && !commit(store, r->id).value_or(false)) other++;
        if (i % 4 == 0 && !release_quota_reservation(store, r->id).value_or(false)) other++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(admitted + refused, kThreads * kPerThread);
  EXPECT_GT(refused.load(), 0);

  // The totals equal what the surviving records say: no lost update.
  QuotaUsage expected;
  std::set<std::string> resources;
  for (const auto& [id, json] : table_rows(store, tables::kQuotaReservation)) {
    auto r = QuotaReservationRecord::from_json(json).value();
    const bool committed = r.state == QuotaReservationState::kCommitted;
    (committed ? expected.artifact_bytes.committed : expected.artifact_bytes.reserved) += r.bytes;
    (committed ? expected.accounted_bytes.committed : expected.accounted_bytes.reserved) += r.bytes;
    resources.insert(*r.resource);
  }
  const QuotaUsage actual = usage(store);
  EXPECT_EQ(actual.artifact_bytes, expected.artifact_bytes);
  EXPECT_EQ(actual.accounted_bytes, expected.accounted_bytes);
  EXPECT_EQ(actual.resources.committed + actual.resources.reserved, resources.size());
  EXPECT_LE(actual.accounted_bytes.committed + actual.accounted_bytes.reserved, 500u);
  EXPECT_LE(resources.size(), 40u);
  EXPECT_EQ(table_rows(store, tables::kQuotaPending).size(),
            table_rows(store, tables::kQuotaReservation).size() - table_rows(store, tables::kQuotaAllocation).size());
}

}  // namespace
}  // namespace didiz::storage::meta
