#pragma once
// Errors of the metadata store.
//
// MetaError is the failure of every store operation. Its kind names the step that
// failed; the first five kinds wrap a failure of the embedded database and show its
// text unchanged, Decode wraps a malformed stored record. WriterClaimError is the
// error of the single-writer record and MetadataMigrationError that of the table
// migrations. All three convert into core::Error at the component boundary.
//
// Thread-safety: plain values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace didiz::storage::meta {

enum class MetaErrorKind {
  Database,
  Transaction,
  Table,
  Storage,
  Commit,
  Decode,
  ReplicaSerialConflict,
  DriverPrecondition,
  DriverRecordUtf8,
  DriverRecordInteger,
  DriverRecordMissing,
  DriverRecordMalformed,
  DriverRecordSchema,
  BlobReclaiming,
  StaleCheckpointGeneration,
  CheckpointGenerationExpired,
  CheckpointReferences,
  CheckpointBlobSizesMissing,
  UserNameCollision,
  UserNameMigration,
  ArtifactPlacementRevisionOverflow,
  ArtifactRepairCursorRevisionOverflow,
  ReplicaIncarnationOverflow,
  MalformedExternalGrantKey,
};

class MetaError {
 public:
  MetaError(MetaErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  MetaErrorKind kind() const { return kind_; }
  // The operator-facing text.
  const std::string& text() const { return text_; }
  // True for the refusal of a write on a handle opened read-only.
  bool is_read_only_refusal() const { return read_only_; }
  // True when the database could not be opened because another handle or process
  // holds it for writing.
  bool is_locked() const { return locked_; }

  static MetaError read_only();
  static MetaError locked(std::string text);
  static MetaError database(std::string text) { return {MetaErrorKind::Database, std::move(text)}; }
  static MetaError transaction(std::string text) { return {MetaErrorKind::Transaction, std::move(text)}; }
  static MetaError table(std::string text) { return {MetaErrorKind::Table, std::move(text)}; }
  static MetaError storage(std::string text) { return {MetaErrorKind::Storage, std::move(text)}; }
  static MetaError commit(std::string text) { return {MetaErrorKind::Commit, std::move(text)}; }
  static MetaError decode(std::string text) { return {MetaErrorKind::Decode, std::move(text)}; }
  static MetaError driver_precondition(std::string_view text);
  // A replica's journal did not continue at the serial it expected.
  static MetaError replica_serial_conflict(std::uint64_t expected, std::uint64_t actual);
  // Failures to read an ecosystem row, naming its key; `cause` is the underlying
  // conversion, parse or JSON error's text.
  static MetaError driver_record_utf8(std::string_view key, std::string cause);
  static MetaError driver_record_integer(std::string_view key, std::string_view field, std::string cause);
  static MetaError driver_record_missing(std::string_view key, std::string_view field);
  static MetaError driver_record_malformed(std::string_view key, std::string cause);
  // The row was written by a newer version that added `field`.
  static MetaError driver_record_schema(std::string_view key, std::string_view field);
  static MetaError blob_reclaiming(std::string_view digest);
  static MetaError stale_checkpoint_generation(std::uint64_t requested, std::uint64_t current);
  static MetaError checkpoint_generation_expired(std::uint64_t generation);
  static MetaError checkpoint_references(std::string_view text);
  static MetaError checkpoint_blob_sizes_missing(const std::vector<std::string>& digests);
  // Two or more accounts fold to one canonical name under the current rules.
  static MetaError artifact_placement_revision_overflow() {
    return {MetaErrorKind::ArtifactPlacementRevisionOverflow, "artifact placement revision overflowed"};
  }
  static MetaError artifact_repair_cursor_revision_overflow() {
    return {MetaErrorKind::ArtifactRepairCursorRevisionOverflow, "artifact repair cursor revision overflowed"};
  }
  static MetaError replica_incarnation_overflow() {
    return {MetaErrorKind::ReplicaIncarnationOverflow, "replica incarnation counter overflowed"};
  }
  static MetaError malformed_external_grant_key(std::string_view key);
  static MetaError user_name_collision(std::string_view canonical_name, const std::vector<std::string>& user_ids);
  // A stored user's display name is no valid name; `cause` says why.
  static MetaError user_name_migration(std::string_view user_id, std::string cause);

  // The text of the underlying failure, shown as the cause in a command report.
  const std::optional<std::string>& cause() const { return cause_; }
  // The digests a CheckpointBlobSizesMissing error names, in its order; empty
  // for every other kind.
  const std::vector<std::string>& missing_blob_digests() const { return missing_blob_digests_; }

  // The kind as a stable machine-readable string ("meta.database", ...).
  std::string_view kind_name() const;
  core::Error to_error() const;

 private:
  MetaErrorKind kind_;
  std::string text_;
  bool read_only_ = false;
  bool locked_ = false;
  std::optional<std::string> cause_;
  std::vector<std::string> missing_blob_digests_;
};

template <class T>
using MetaResult = std::expected<T, MetaError>;
using MetaStatus = std::expected<void, MetaError>;

enum class WriterClaimErrorKind { Store, Empty, Claimed, Changed };

class WriterClaimError {
 public:
  static WriterClaimError store(MetaError e);
  static WriterClaimError empty();
  static WriterClaimError claimed(std::string active, std::string requested);
  // `active` absent means the store has no claimed writer.
  static WriterClaimError changed(std::string expected, std::optional<std::string> active);

  WriterClaimErrorKind kind() const { return kind_; }
  std::string text() const;
  const std::optional<MetaError>& store_error() const { return store_; }
  core::Error to_error() const;

 private:
  WriterClaimErrorKind kind_ = WriterClaimErrorKind::Empty;
  std::optional<MetaError> store_;
  std::string a_;
  std::optional<std::string> b_;
};

// A store failure met while claiming the writer propagates as this type's Store kind.
inline WriterClaimError didiz_convert_error(MetaError&& e, std::type_identity<WriterClaimError>) {
  return WriterClaimError::store(std::move(e));
}

enum class MetadataMigrationErrorKind { Store, Owner, InvalidText };

class MetadataMigrationError {
 public:
  static MetadataMigrationError store(MetaError e);
  static MetadataMigrationError owner(std::string migration, std::string_view record_set, std::string key,
                                      std::string message);
  static MetadataMigrationError invalid_text(std::string migration, std::string_view record_set,
                                             std::string key);

  MetadataMigrationErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::optional<MetaError>& store_error() const { return store_; }
  core::Error to_error() const;

 private:
  MetadataMigrationErrorKind kind_ = MetadataMigrationErrorKind::Store;
  std::string text_;
  std::optional<MetaError> store_;
};

// A store failure met while migrating propagates as this type's Store kind.
inline MetadataMigrationError didiz_convert_error(MetaError&& e, std::type_identity<MetadataMigrationError>) {
  return MetadataMigrationError::store(std::move(e));
}

}  // namespace didiz::storage::meta
