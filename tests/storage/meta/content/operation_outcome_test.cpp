#include "storage/meta/content/operation_outcome.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "content_support.hpp"
#include "storage/meta/content/availability_listing.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {
namespace {

using ::testing::HasSubstr;
using test_support::open_read_only;
using test_support::open_store;
using test_support::TempDir;
using St = OperationOutcomeState;

// The scoped key of operation `op` of one caller.
OperationOutcomeKey key(std::string_view op) { return operation_outcome_key("repo_1", "usr_1", op).value(); }
// The stored form of that key, as the overview lists it.
std::string stored(std::string_view op) { return std::string(key(op).bytes()); }

TEST(OperationOutcomeRecord, StoredFormAndReaderRules) {
  const OperationOutcomeRecord record{St::Published, {0, 200, 255}, -7, -8};
  const std::string stored = R"({"state":"published","response":[0,200,255],"expiry_unix":-7,"updated_at_unix":-8})";
  EXPECT_EQ(record.to_json(), stored);
  EXPECT_EQ(*OperationOutcomeRecord::from_json(stored + "\r\n"), record);
  EXPECT_EQ(*OperationOutcomeRecord::from_json(
                R"({"updated_at_unix":-8,"expiry_unix":-7,"response":[0,200,255],"state":{"published":null}})"),
            record);
  EXPECT_EQ(*OperationOutcomeRecord::from_json(R"(["published",[0,200,255],-7,-8])"), record);
  EXPECT_EQ((OperationOutcomeRecord{St::Pending, {}, std::nullopt, 1}.to_json()),
            R"({"state":"pending","response":[],"expiry_unix":null,"updated_at_unix":1})");
  EXPECT_FALSE(OperationOutcomeRecord::from_json(R"({"state":"failed","response":[],"updated_at_unix":1})")
                   ->expiry_unix.has_value());
  struct Bad {
    std::string_view json, message;
  } bad[] = {
      {R"({"expiry_unix":1,"updated_at_unix":1})", "missing field `state`"},
      {R"({"state":"pending","updated_at_unix":1})", "missing field `response`"},
      {R"({"state":"pending","response":[]})", "missing field `updated_at_unix`"},
      {R"({"state":"Published","response":[],"updated_at_unix":1})", "unknown variant"},
      {R"({"state":"pending","response":[256],"updated_at_unix":1})", "invalid value"},
      {R"({"state":"pending","response":[-1],"updated_at_unix":1})", "invalid value"},
      {R"({"state":"pending","response":[1.5],"updated_at_unix":1})", "invalid type"},
      {R"({"state":"pending","response":"AQ==","updated_at_unix":1})", "a sequence"},
      {R"({"state":"pending","state":"failed","response":[],"updated_at_unix":1})", "duplicate field `state`"},
      {R"(["pending",[],null])", "struct OperationOutcomeRecord with 4 elements"},
      {R"({"state":"pending","response":[],"updated_at_unix":1} x)", "trailing characters"},
  };
  for (const auto& b : bad) {
    auto r = OperationOutcomeRecord::from_json(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_THAT(r.error().text(), HasSubstr(b.message)) << b.json;
  }
}

TEST(OperationOutcome, KeysCarryTheCallersScope) {
  const auto alice = operation_outcome_key("repo_1", "usr_alice", "upload-1");
  const auto bob = operation_outcome_key("repo_1", "usr_bob", "upload-1");
  const auto other_repo = operation_outcome_key("repo_2", "usr_alice", "upload-1");
  ASSERT_TRUE(alice && bob && other_repo);
  EXPECT_NE(*alice, *bob);
  EXPECT_NE(*alice, *other_repo);
  // Only the scoping function makes a key, and no operation takes a raw one.
  static_assert(!std::is_constructible_v<OperationOutcomeKey, std::string>);
  static_assert(!std::is_convertible_v<std::string_view, OperationOutcomeKey>);
  static_assert(!std::is_invocable_v<decltype(&claim_operation_outcome), const MetaStore&, std::string_view,
                                     std::int64_t, std::int64_t>);
  static_assert(!std::is_invocable_v<decltype(&read_operation_outcome), const MetaStore&, std::string_view>);
  // Parts cannot be shifted across the separator to forge another scope's key.
  EXPECT_FALSE(operation_outcome_key("repo_1", std::string("usr_bob\0x", 9), "y").has_value());

  TempDir dir;
  auto store = open_store(dir);
  ASSERT_FALSE(claim_operation_outcome(store, *alice, 100, 1)->has_value());
  ASSERT_TRUE(settle_operation_outcome(store, *alice, false, {'o', 'k'}, 2));
  // Bob retrying the same client key finds no answer of Alice's; he gets his own claim.
  EXPECT_FALSE(read_operation_outcome(store, *bob)->has_value());
  EXPECT_FALSE(claim_operation_outcome(store, *bob, 100, 3)->has_value());
  EXPECT_EQ(read_operation_outcome(store, *alice)->value().response, (std::vector<std::uint8_t>{'o', 'k'}));
}

TEST(OperationOutcome, ClaimSettleAndRecordInTransaction) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_FALSE(claim_operation_outcome(store, key("k"), 500, 10)->has_value());
  auto again = claim_operation_outcome(store, key("k"), 900, 20);
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ(**again, (OperationOutcomeRecord{St::Pending, {}, 500, 10}));

  {
    auto txn = store.begin_write();
    ASSERT_TRUE(record_operation_outcome_in_txn(*txn, key("k"), {1}, 30));
    auto never = record_operation_outcome_in_txn(*txn, key("nope"), {1}, 30);
    ASSERT_FALSE(never.has_value());
    EXPECT_EQ(never.error().text(), "operation " + stored("nope") + " was never admitted");
    ASSERT_TRUE(txn->commit());
  }
  EXPECT_EQ(read_operation_outcome(store, key("k"))->value(), (OperationOutcomeRecord{St::Pending, {1}, 500, 30}));

  ASSERT_TRUE(settle_operation_outcome(store, key("k"), true, {2}, 40));
  EXPECT_EQ(read_operation_outcome(store, key("k"))->value(), (OperationOutcomeRecord{St::Failed, {2}, 500, 40}));
  auto twice = settle_operation_outcome(store, key("k"), false, {3}, 50);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind(), OperationOutcomeError::Kind::AlreadyFinalized);
  EXPECT_EQ(twice.error().text(), "operation " + stored("k") + " is already finalized");
  EXPECT_EQ(read_operation_outcome(store, key("k"))->value().state, St::Failed);
  auto txn = store.begin_write();
  EXPECT_EQ(record_operation_outcome_in_txn(*txn, key("k"), {}, 1).error().kind(),
            OperationOutcomeError::Kind::AlreadyFinalized);
}

TEST(OperationOutcome, ListingAndReap) {
  TempDir dir;
  auto store = open_store(dir);
  store.set_clock([] { return std::int64_t{1000}; });
  claim_operation_outcome(store, key("a-published"), 5000, 1);
  settle_operation_outcome(store, key("a-published"), false, {}, 2);
  claim_operation_outcome(store, key("b-failed"), 5000, 1);
  settle_operation_outcome(store, key("b-failed"), true, {}, 2);
  claim_operation_outcome(store, key("c-expired"), 1000, 1);
  claim_operation_outcome(store, key("d-live"), 1001, 1);
  {
    auto txn = store.begin_write();
    auto table = txn->open_write_table(tables::kOperationOutcome);
    ASSERT_TRUE(table->insert(stored("e-forever"), R"({"state":"pending","response":[],"updated_at_unix":1})"));
    ASSERT_TRUE(txn->commit());
  }

  for (std::size_t limit : {std::size_t{0}, std::size_t{101}}) {
    EXPECT_EQ(read_operation_outcome_rows(store, {std::nullopt, limit, true}).error(),
              ListingError::LimitOutOfRange);
    EXPECT_EQ(read_operation_outcome_rows(store, {std::nullopt, limit, false})->total, 5u);  // summary only
  }
  auto page = *read_operation_outcome_rows(store, {std::nullopt, 3, true});
  EXPECT_EQ(page.captured_at, 1000);
  EXPECT_EQ(page.published, 1u);
  EXPECT_EQ(page.failed, 1u);
  EXPECT_EQ(page.expired, 1u);  // expiry == captured_at
  EXPECT_EQ(page.pending, 2u);  // "d-live" and "e-forever" (no expiry)
  EXPECT_EQ(page.total, 5u);
  ASSERT_EQ(page.rows->size(), 3u);
  EXPECT_EQ((*page.rows)[0].status, OperationOutcomeStatus::Published);  // its past expiry does not matter
  EXPECT_EQ((*page.rows)[2], (OperationRow{stored("c-expired"), OperationOutcomeStatus::Expired, 1000, 1}));
  EXPECT_EQ(page.next_cursor, stored("c-expired"));
  auto rest = *read_operation_outcome_rows(store, {page.next_cursor, 3, true});
  ASSERT_EQ(rest.rows->size(), 2u);
  EXPECT_EQ((*rest.rows)[1].status, OperationOutcomeStatus::Pending);
  EXPECT_FALSE(rest.next_cursor.has_value());
  auto summary = *read_operation_outcome_rows(store, {std::nullopt, 25, false});
  EXPECT_FALSE(summary.rows.has_value());
  EXPECT_EQ(summary.total, 5u);

  EXPECT_EQ(*reap_expired_operation_outcomes(store, 1000, 1), 1u);  // "c-expired", expiry == now
  EXPECT_FALSE(read_operation_outcome(store, key("c-expired"))->has_value());
  EXPECT_EQ(*reap_expired_operation_outcomes(store, 6000, 0), 0u);  // limit 0 selects nothing
  EXPECT_EQ(*reap_expired_operation_outcomes(store, 6000, 128), 3u);
  EXPECT_TRUE(read_operation_outcome(store, key("e-forever"))->has_value());  // no expiry: never swept
}

TEST(OperationOutcome, ReadOnlyHandleRefusesWrites) {
  TempDir dir;
  { open_store(dir); }
  auto ro = open_read_only(dir);
  EXPECT_TRUE(claim_operation_outcome(ro, key("k"), 1, 1).error().is_read_only_refusal());
  auto settle = settle_operation_outcome(ro, key("k"), false, {}, 1);
  ASSERT_EQ(settle.error().kind(), OperationOutcomeError::Kind::Meta);
  EXPECT_TRUE(settle.error().meta_error()->is_read_only_refusal());
  EXPECT_FALSE(read_operation_outcome(ro, key("k"))->has_value());
}

}  // namespace
}  // namespace didiz::storage::meta::content
