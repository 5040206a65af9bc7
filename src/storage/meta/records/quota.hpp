#pragma once
// Quota reservations: an upload is admitted against its repository's quota before
// it commits.
//
// An adapter reserves quota for exactly one artifact (repository, optional
// resource and group, blob digest, size). The reservation is judged against the
// caller's limits, raises the reserved parts of the usage totals (quota_usage.hpp)
// and is stored as a QuotaReservationRecord. It then ends one of two ways: it is
// committed inside the write transaction that commits the upload's records, which
// moves its share to the committed parts and records in `quota_allocation` which
// reservation accounts for the artifact; or it is released, which takes its share
// away (a cancelled or failed upload, a deleted artifact, an upload abandoned by a
// restart or left pending too long).
//
// Tables:
//   quota_reservation  id text                      -> QuotaReservationRecord JSON
//   quota_pending      id as big-endian u128        -> u8 0, exactly for reserved ones
//   quota_allocation   ["repo",res|null,grp|null,"digest"] -> the id as a JSON string
//
// Thread-safety: the store operations run in transactions of their own; the
// *_in_txn ones inside the caller's write transaction, which they never commit or
// abandon. The engine runs one write transaction at a time, so two uploads
// competing for the last room in a quota are judged one after the other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/describe.hpp"
#include "storage/meta/records/quota_usage.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

// The longest repository, resource, group or digest text, in UTF-8 bytes.
inline constexpr std::uint64_t kMaxQuotaFieldBytes = 512;
// Reservations released per write transaction at start-up.
inline constexpr std::uint64_t kQuotaRepairBatch = 128;

// What a caller asks to reserve.
struct QuotaReservationRequest {
  std::string repository;
  std::string digest;  // as the caller writes it; not parsed here
  std::optional<std::string> resource;
  std::optional<std::string> group;  // needs a resource
  std::uint64_t bytes = 0;
  std::int64_t now_unix = 0;  // becomes created_at_unix
};

// Read in any of its words, always written as "hosted".
enum class QuotaClass : std::uint8_t { kCached, kGenerated, kHosted, kTrash };
enum class QuotaReservationState : std::uint8_t { kReserved, kCommitted };

// Stored by name; older reservation shapes share the names.
constexpr auto describe(core::codec::Tag<QuotaClass>) {
  return core::codec::unit_enum<QuotaClass>("QuotaClass", "cached", "generated", "hosted", "trash");
}
constexpr auto describe(core::codec::Tag<QuotaReservationState>) {
  return core::codec::unit_enum<QuotaReservationState>("QuotaReservationState", "reserved", "committed");
}

struct QuotaReservationRecord {
  std::string id;  // hyphenated lowercase UUID
  std::string repository;
  std::optional<std::string> resource;
  std::optional<std::string> group;
  std::string digest;
  std::uint64_t bytes = 0;
  QuotaClass quota_class = QuotaClass::kHosted;
  QuotaReservationState state = QuotaReservationState::kReserved;
  std::int64_t created_at_unix = 0;
  std::vector<QuotaViolation> violations;  // limits broken under audit, in judging order
  // Made under a per-resource byte limit: its bytes also count in the resource's
  // artifact_bytes.
  bool resource_artifact_bytes = false;

  friend bool operator==(const QuotaReservationRecord&, const QuotaReservationRecord&) = default;
  std::string to_json() const;
  // Refuses an id that is no UUID; a stored class other than "hosted" reads as hosted.
  static MetaResult<QuotaReservationRecord> from_json(std::string_view bytes);
  // ["repository",resource-or-null,group-or-null,"digest"]
  std::string allocation_key() const;
};

// Result of one repair call.
struct QuotaRepairOutcome {
  std::uint64_t released = 0;   // released by this call
  std::uint64_t remaining = 0;  // abandoned, left for a later call
  friend bool operator==(const QuotaRepairOutcome&, const QuotaRepairOutcome&) = default;
};

// ---- operations in transactions of their own ----

// Validates the request (before the read-only refusal), judges it against
// `limits` and the per-resource byte limit `max_resource_bytes`, raises the
// reserved totals and stores a reserved record with a fresh id, which it returns.
// A refused reservation changes nothing.
QuotaResult<QuotaReservationRecord> reserve_quota(const MetaStore& store, const QuotaReservationRequest& request,
                                                  const QuotaLimits& limits,
                                                  std::optional<std::uint64_t> max_resource_bytes);
// Releases the reservation whatever its state; false when none has this id (the
// transaction still commits).
QuotaResult<bool> release_quota_reservation(const MetaStore& store, std::string_view id);
// Releases up to `limit` reserved reservations created at or before `cutoff`, in
// ascending id-number order; `remaining` counts the abandoned ones left over. A
// pending row without its record fails the call with ReservationUnavailable.
// Start-up calls it with INT64_MAX and kQuotaRepairBatch until nothing remains.
QuotaResult<QuotaRepairOutcome> repair_abandoned_quota_reservations(const MetaStore& store, std::int64_t cutoff,
                                                                    std::uint64_t limit);
// Releases every abandoned reservation in batches of kQuotaRepairBatch, as a
// writable node does before it claims the writer role; answers how many.
QuotaResult<std::uint64_t> release_all_abandoned_quota_reservations(const MetaStore& store);
// The repository's totals; all zeros when it has no row.
MetaResult<QuotaUsage> read_quota_usage(const MetaStore& store, std::string_view repository);

// ---- operations inside the caller's write transaction ----

// True when the reservation was committed now; false when there is none with
// this id or it is committed already (nothing changes).
QuotaResult<bool> commit_quota_reservation_in_txn(WriteTransaction& txn, std::string_view id);
// True when released; false when there is none with this id, or when
// `pending_only` and it is committed.
QuotaResult<bool> release_quota_reservation_in_txn(WriteTransaction& txn, std::string_view id, bool pending_only);
// The strict form of upload finalisation: commits, or releases a pending one;
// finding nothing to do is ReservationUnavailable.
QuotaStatus settle_quota_reservation_in_txn(WriteTransaction& txn, std::string_view id, bool commit);
// Releases the committed reservation that accounts for a deleted artifact; false
// when no allocation names one.
QuotaResult<bool> release_quota_allocation_in_txn(WriteTransaction& txn, std::string_view repository,
                                                  const std::optional<std::string>& resource,
                                                  const std::optional<std::string>& group, std::string_view digest);

}  // namespace didiz::storage::meta
