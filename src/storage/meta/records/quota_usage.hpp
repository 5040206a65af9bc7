#pragma once
// Quota usage accounting: the running totals a repository's quota limits are
// judged against, and the error every quota operation reports.
//
// Every total is a pair {committed, reserved}: the share of artifacts whose upload
// committed, and of uploads admitted with a reservation but not committed yet.
// Only reservations (quota.hpp) move the totals. Four tables hold them:
//   quota_usage     repository text            -> QuotaUsage
//   quota_resource  ["repository","resource"]   -> ResourceUsage
//   quota_group     ["repo","resource","group"] -> References
//   quota_blob      ["repository","digest"]     -> BlobUsage
// Composite keys are JSON arrays of JSON strings, so no text a client chooses
// (commas, brackets, quotes) can make two part lists share a key.
//
// A blob, resource or group is present while a reservation refers to it, and is
// counted in the committed part of its total while a committed one does.
//
// Thread-safety: plain values and functions; the row functions run inside the
// caller's write transaction, which serialises them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/try.hpp"
#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"

namespace didiz::storage::meta {

// An amount (bytes or a count) split by the state of the reservations it comes from.
struct QuotaValue {
  std::uint64_t committed = 0;
  std::uint64_t reserved = 0;
  friend bool operator==(const QuotaValue&, const QuotaValue&) = default;
};

// How many reservations refer to something, by their state.
struct References {
  std::uint64_t committed = 0;
  std::uint64_t reserved = 0;
  bool empty() const { return committed == 0 && reserved == 0; }
  friend bool operator==(const References&, const References&) = default;
};

// One per repository; the row stays once written, possibly all zeros.
struct QuotaUsage {
  QuotaValue artifact_bytes;   // every reservation's bytes, duplicates of a digest included
  QuotaValue accounted_bytes;  // bytes of the distinct blobs
  QuotaValue resources;        // distinct resources
  friend bool operator==(const QuotaUsage&, const QuotaUsage&) = default;
  std::string to_json() const;
  static MetaResult<QuotaUsage> from_json(std::string_view bytes);
};

// One per repository and resource; gone with the resource's last reservation.
struct ResourceUsage {
  References references;
  QuotaValue artifact_bytes;  // only reservations made under a per-resource byte limit; absent reads as zeros
  QuotaValue groups;          // distinct groups of the resource
  friend bool operator==(const ResourceUsage&, const ResourceUsage&) = default;
  std::string to_json() const;
  static MetaResult<ResourceUsage> from_json(std::string_view bytes);
};

// One per repository and digest; gone with the digest's last reservation.
struct BlobUsage {
  std::uint64_t bytes = 0;  // the size every reservation of this digest must carry
  References references;
  friend bool operator==(const BlobUsage&, const BlobUsage&) = default;
  std::string to_json() const;
  static MetaResult<BlobUsage> from_json(std::string_view bytes);
};

std::string references_to_json(const References& refs);
MetaResult<References> references_from_json(std::string_view bytes);

// A limit a planned reservation would break, in the order they are judged.
enum class QuotaViolation : std::uint8_t { kArtifactBytes, kAccountedBytes, kResources, kGroupsPerResource };
// "artifact_bytes", "accounted_bytes", "resources", "groups_per_resource".
std::string_view quota_violation_wire_text(QuotaViolation v);
// "ArtifactBytes", ... as error texts name them.
std::string_view quota_violation_name(QuotaViolation v);

// The limits a caller applies to one repository; an absent limit is never broken.
struct QuotaLimits {
  std::optional<std::uint64_t> max_artifact_bytes{};       // size of one artifact
  std::optional<std::uint64_t> max_accounted_bytes{};      // bytes of distinct blobs
  std::optional<std::uint64_t> max_resources{};            // resources of the repository
  std::optional<std::uint64_t> max_groups_per_resource{};  // groups of one resource
  bool audit = false;  // record broken limits in the reservation instead of refusing it
};

// The failure of every quota operation. Store failures keep their MetaError.
class QuotaError {
 public:
  enum class Kind : std::uint8_t {
    Store,
    Empty,
    FieldTooLong,
    GroupWithoutResource,
    DigestSize,
    CounterOverflow,
    ReservationUnavailable,
    Exceeded,
    ResourceExceeded,
  };

  QuotaError(MetaError e);  // NOLINT: store failures convert implicitly
  static QuotaError empty(std::string_view field);
  static QuotaError field_too_long(std::string_view field, std::uint64_t max);
  static QuotaError group_without_resource();
  static QuotaError digest_size(std::string_view digest, std::uint64_t actual, std::uint64_t requested);
  static QuotaError counter_overflow();
  // `id` is the reservation id in its hyphenated text form.
  static QuotaError reservation_unavailable(std::string_view id);
  static QuotaError exceeded(std::vector<QuotaViolation> violations);
  static QuotaError resource_exceeded(std::uint64_t total);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::optional<MetaError>& store_error() const { return store_; }
  // The broken limits of Exceeded; empty otherwise.
  const std::vector<QuotaViolation>& violations() const { return violations_; }
  // The total of ResourceExceeded; 0 otherwise.
  std::uint64_t total() const { return total_; }
  core::Error to_error() const;

 private:
  QuotaError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<MetaError> store_;
  std::vector<QuotaViolation> violations_;
  std::uint64_t total_ = 0;
};

template <class T>
using QuotaResult = std::expected<T, QuotaError>;
using QuotaStatus = std::expected<void, QuotaError>;

// The key of two or three parts: a JSON array of JSON strings without spaces.
std::string quota_key(const std::vector<std::string_view>& parts);

// The limits that a planned reservation of `bytes` breaks, in judging order.
// `accounted_bytes` and `resources` are the repository's totals, `groups` the
// resource's; the is-new flags say whether the reservation would make its blob,
// resource or group present; `resource_bytes_exceeded` is the reserve step's
// verdict on the per-resource byte limit. Sums saturate; cannot fail.
std::vector<QuotaViolation> quota_violations(const QuotaValue& accounted_bytes, const QuotaValue& resources,
                                             const QuotaValue& groups, std::uint64_t bytes, bool blob_is_new,
                                             bool resource_is_new, bool group_is_new, const QuotaLimits& limits,
                                             bool resource_bytes_exceeded);

// Checked counter arithmetic: an addition past 2^64-1 is CounterOverflow; a
// subtraction below zero means the totals are out of step with the reservations
// and is refused as a broken table rather than wrapped.
QuotaStatus quota_add(std::uint64_t& counter, std::uint64_t amount);
QuotaStatus quota_sub(std::uint64_t& counter, std::uint64_t amount);

// ---- rows, inside the caller's write transaction ----

// The usage tables opened once per operation.
struct QuotaUsageTables {
  Table usage;
  Table resource;
  Table group;
  Table blob;
  static MetaResult<QuotaUsageTables> open(WriteTransaction& txn);
};

// The row under `key` decoded by `decode`, or none when absent.
template <class T, class Decode>
MetaResult<std::optional<T>> read_decoded_row(const Table& table, std::string_view key, Decode decode) {
  auto row = DIDIZ_TRY(table.get(key));
  if (!row) return std::optional<T>{};
  auto value = DIDIZ_TRY(decode(*row));
  return std::optional<T>(std::move(value));
}

MetaResult<std::optional<QuotaUsage>> read_quota_usage_row(const Table& usage, std::string_view repository);
MetaStatus write_quota_usage_row(Table& usage, std::string_view repository, const QuotaUsage& value);
MetaResult<std::optional<ResourceUsage>> read_quota_resource_row(const Table& resource, std::string_view key);
MetaStatus write_quota_resource_row(Table& resource, std::string_view key, const ResourceUsage& value);
MetaResult<std::optional<References>> read_quota_group_row(const Table& group, std::string_view key);
MetaStatus write_quota_group_row(Table& group, std::string_view key, std::uint64_t committed,
                                 std::uint64_t reserved);
MetaResult<std::optional<BlobUsage>> read_quota_blob_row(const Table& blob, std::string_view key);
MetaStatus write_quota_blob_row(Table& blob, std::string_view key, const BlobUsage& value);

struct QuotaReservationRecord;
// Applies one reservation to the usage totals: with `commit` its share moves from
// reserved to committed (REQUIRES: the record is in state reserved); without, the
// share it holds in its current state is taken away. The caller rewrites the
// record itself and abandons its transaction on any error.
QuotaStatus settle_quota_usage(QuotaUsageTables& tables, const QuotaReservationRecord& record, bool commit);

}  // namespace didiz::storage::meta
