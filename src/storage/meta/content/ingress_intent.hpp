#pragma once
// Ingress intents: the durable note that a write into a repository authority was
// admitted but its metadata commit is not yet confirmed.
//
// Staging enforces the authority's retention bounds (records, then bytes) against
// a per-authority usage counter row and reports backpressure at a soft mark below
// them. A pending intent sits in the order table (sequence -> key) until it is
// claimed (admitted), expired by maintenance or discarded by the upload path;
// maintenance purges admitted and expired intents an hour later and releases their
// usage. Every operation is one store transaction on the calling thread; the
// writers refuse a read-only handle with "metadata store is read-only".
//
// Thread-safety: free functions over a MetaStore; the store serialises writers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

enum class IntentPhase : std::uint8_t { Pending, Admitted, Expired };

struct StagedIntent {
  IntentPhase phase = IntentPhase::Pending;
  std::string authority;
  std::uint64_t seq = 0;
  std::string digest;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> payload;  // the caller's own replay description
  std::uint32_t refusals = 0;         // saturates
  std::int64_t updated_at_unix = 0;

  bool operator==(const StagedIntent&) const = default;
  std::string to_json() const;
  static MetaResult<StagedIntent> from_json(std::string_view bytes);
};

struct IntentUsage {
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  bool operator==(const IntentUsage&) const = default;
  std::string to_json() const;
  static MetaResult<IntentUsage> from_json(std::string_view bytes);
};

struct IntentRetention {
  std::uint64_t max_records = 0;
  std::uint64_t max_bytes = 0;
  std::uint8_t soft_percent = 0;
};
// What both ecosystem adapters pass: 65,536 intents, 64 GiB, soft mark at 80%.
inline constexpr IntentRetention kDefaultIntentRetention{65'536, 68'719'476'736ULL, 80};

struct IntentStageRequest {
  std::string authority;
  std::string key;
  std::string digest;
  std::vector<std::uint8_t> payload;
  std::uint64_t size = 0;
};

enum class IntentStageOutcome : std::uint8_t { Staged, AlreadyStaged, Conflict, RecordLimit, ByteLimit };

struct IntentStageResult {
  IntentStageOutcome outcome = IntentStageOutcome::Staged;
  bool backpressured = false;
  bool operator==(const IntentStageResult&) const = default;
};

struct IntentListRequest {
  std::optional<std::uint64_t> after_seq;
  std::optional<std::string> authority;
  std::size_t limit = 0;
  std::uint32_t refusal_limit = 0;
};

// Refusals after which, and the age past which, maintenance gives a pending
// intent up; also the age after which it reaps admitted and expired ones.
inline constexpr std::uint32_t kIntentExpiryRefusals = 3;
inline constexpr std::int64_t kIntentMaintenanceAgeSecs = 3'600;

MetaResult<IntentStageResult> stage_ingress_intent(const MetaStore& store, const IntentStageRequest& request,
                                                   const IntentRetention& retention, std::int64_t now);
// True when nothing changed (absent or not pending); false when claimed.
MetaResult<bool> claim_ingress_intent(const MetaStore& store, std::string_view key, std::int64_t now);
// True when nothing changed (absent or not pending); false when the refusal was counted.
MetaResult<bool> refuse_ingress_intent(const MetaStore& store, std::string_view key);
MetaResult<std::optional<StagedIntent>> read_ingress_intent(const MetaStore& store, std::string_view key);
MetaResult<IntentUsage> ingress_intent_usage(const MetaStore& store, std::string_view authority);
// Pending intents in staging order, at most `limit`.
MetaResult<std::vector<std::pair<std::string, StagedIntent>>> list_ingress_intents(const MetaStore& store,
                                                                                  const IntentListRequest& request);
// The in-transaction read shared by the operations and the upload path's discard.
MetaResult<std::optional<StagedIntent>> read_staged_intent_record(const Table& intents, std::string_view key);

// Deletes a pending intent (row, order entry, usage) whose write failed after
// staging; another phase, or no intent, is left alone. True when one was deleted.
MetaResult<bool> discard_pending_ingress_intent(const MetaStore& store, std::string_view key);

// ---- the write ledger reap's bounded steps ----
// Each refuses a read-only handle before opening a transaction, runs in one
// write transaction that it commits also when nothing was selected, scans
// `ingress_intent` from its first key, fails on a row that does not decode,
// changes at most `limit` intents, and answers how many it changed.

// Expires pending intents with at least kIntentExpiryRefusals refusals that
// sat unchanged for an hour: phase "expired", updated at `now`, order entry
// removed. Usage is untouched: an expired intent counts until it is reaped.
MetaResult<std::uint64_t> expire_stale_ingress_intents(const MetaStore& store, std::int64_t now, std::size_t limit);
// Deletes admitted and expired intents an hour after their last change and
// lowers their authority's usage (the entry goes with its last intent).
MetaResult<std::uint64_t> reap_settled_ingress_intents(const MetaStore& store, std::int64_t now, std::size_t limit);

}  // namespace didiz::storage::meta::content
