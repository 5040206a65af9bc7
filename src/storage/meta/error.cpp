#include "storage/meta/error.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"

namespace didiz::storage::meta {

MetaError MetaError::read_only() {
  // The refusal reads as an I/O error of kind permission denied, like the other
  // failures the embedded store reports for files it may not write.
  MetaError e(MetaErrorKind::Transaction, "I/O error: metadata store is read-only");
  e.read_only_ = true;
  return e;
}

MetaError MetaError::locked(std::string text) {
  MetaError e(MetaErrorKind::Database, std::move(text));
  e.locked_ = true;
  return e;
}

MetaError MetaError::driver_precondition(std::string_view text) {
  return {MetaErrorKind::DriverPrecondition, fmt::format("driver precondition failed: {}", text)};
}

MetaError MetaError::replica_serial_conflict(std::uint64_t expected, std::uint64_t actual) {
  return {MetaErrorKind::ReplicaSerialConflict,
          fmt::format("replica serial conflict: expected {}, found {}", expected, actual)};
}

MetaError MetaError::driver_record_utf8(std::string_view key, std::string cause) {
  MetaError e(MetaErrorKind::DriverRecordUtf8, fmt::format("driver record {} is not UTF-8", core::debug_quote(key)));
  e.cause_ = std::move(cause);
  return e;
}

MetaError MetaError::driver_record_integer(std::string_view key, std::string_view field, std::string cause) {
  MetaError e(MetaErrorKind::DriverRecordInteger,
              fmt::format("driver record {} has invalid integer field {}", core::debug_quote(key),
                          core::debug_quote(field)));
  e.cause_ = std::move(cause);
  return e;
}

MetaError MetaError::driver_record_missing(std::string_view key, std::string_view field) {
  return {MetaErrorKind::DriverRecordMissing,
          fmt::format("driver record {} is missing field {}", core::debug_quote(key), core::debug_quote(field))};
}

MetaError MetaError::driver_record_malformed(std::string_view key, std::string cause) {
  MetaError e(MetaErrorKind::DriverRecordMalformed,
              fmt::format("driver record {} does not decode", core::debug_quote(key)));
  e.cause_ = std::move(cause);
  return e;
}

MetaError MetaError::driver_record_schema(std::string_view key, std::string_view field) {
  return {MetaErrorKind::DriverRecordSchema,
          fmt::format("driver record {} carries unknown field {} and needs a newer didiz", core::debug_quote(key),
                      core::debug_quote(field))};
}

MetaError MetaError::blob_reclaiming(std::string_view digest) {
  return {MetaErrorKind::BlobReclaiming,
          fmt::format("blob {} is being reclaimed; publish the reference again once its deletion finishes",
                      digest)};
}

MetaError MetaError::stale_checkpoint_generation(std::uint64_t requested, std::uint64_t current) {
  return {MetaErrorKind::StaleCheckpointGeneration,
          fmt::format("checkpoint generation {} is stale; current generation is {}", requested, current)};
}

MetaError MetaError::checkpoint_generation_expired(std::uint64_t generation) {
  return {MetaErrorKind::CheckpointGenerationExpired,
          fmt::format("checkpoint generation {} exceeded its transfer lifetime", generation)};
}

MetaError MetaError::checkpoint_references(std::string_view text) {
  return {MetaErrorKind::CheckpointReferences, fmt::format("checkpoint blob references are invalid: {}", text)};
}

MetaError MetaError::checkpoint_blob_sizes_missing(const std::vector<std::string>& digests) {
  std::string list = "[";
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (i) list += ", ";
    list += core::debug_quote(digests[i]);
  }
  list += "]";
  MetaError error(MetaErrorKind::CheckpointBlobSizesMissing, "checkpoint blob sizes are missing for " + list);
  error.missing_blob_digests_ = digests;
  return error;
}

std::string_view MetaError::kind_name() const {
  switch (kind_) {
    case MetaErrorKind::Database: return locked_ ? "meta.database.locked" : "meta.database";
    case MetaErrorKind::Transaction: return read_only_ ? "meta.read_only" : "meta.transaction";
    case MetaErrorKind::Table: return "meta.table";
    case MetaErrorKind::Storage: return "meta.storage";
    case MetaErrorKind::Commit: return "meta.commit";
    case MetaErrorKind::Decode: return "meta.decode";
    case MetaErrorKind::ReplicaSerialConflict: return "meta.replica_serial_conflict";
    case MetaErrorKind::DriverPrecondition: return "meta.driver_precondition";
    case MetaErrorKind::DriverRecordUtf8: return "meta.driver_record_utf8";
    case MetaErrorKind::DriverRecordInteger: return "meta.driver_record_integer";
    case MetaErrorKind::DriverRecordMissing: return "meta.driver_record_missing";
    case MetaErrorKind::DriverRecordMalformed: return "meta.driver_record_malformed";
    case MetaErrorKind::DriverRecordSchema: return "meta.driver_record_schema";
    case MetaErrorKind::BlobReclaiming: return "meta.blob_reclaiming";
    case MetaErrorKind::StaleCheckpointGeneration: return "meta.stale_checkpoint_generation";
    case MetaErrorKind::CheckpointGenerationExpired: return "meta.checkpoint_generation_expired";
    case MetaErrorKind::CheckpointReferences: return "meta.checkpoint_references";
    case MetaErrorKind::CheckpointBlobSizesMissing: return "meta.checkpoint_blob_sizes_missing";
    case MetaErrorKind::UserNameCollision: return "meta.user_name_collision";
    case MetaErrorKind::UserNameMigration: return "meta.user_name_migration";
    case MetaErrorKind::ArtifactPlacementRevisionOverflow: return "meta.artifact_placement_revision_overflow";
    case MetaErrorKind::MalformedExternalGrantKey: return "meta.malformed_external_grant_key";
    case MetaErrorKind::ArtifactRepairCursorRevisionOverflow:
      return "meta.artifact_repair_cursor_revision_overflow";
    case MetaErrorKind::ReplicaIncarnationOverflow: return "meta.replica_incarnation_overflow";
  }
  return "meta";
}

MetaError MetaError::user_name_collision(std::string_view canonical_name, const std::vector<std::string>& user_ids) {
  std::string ids = "[";
  for (std::size_t i = 0; i < user_ids.size(); ++i) {
    if (i) ids += ", ";
    ids += core::debug_quote(user_ids[i]);
  }
  ids += "]";
  return {MetaErrorKind::UserNameCollision,
          fmt::format("user name {} identifies multiple accounts {}", core::debug_quote(canonical_name), ids)};
}

MetaError MetaError::malformed_external_grant_key(std::string_view key) {
  return {MetaErrorKind::MalformedExternalGrantKey,
          fmt::format("external role grant key {} is malformed", core::debug_quote(key))};
}

MetaError MetaError::user_name_migration(std::string_view user_id, std::string cause) {
  MetaError e(MetaErrorKind::UserNameMigration, fmt::format("server user {} has an invalid display name", user_id));
  e.cause_ = std::move(cause);
  return e;
}

core::Error MetaError::to_error() const {
  if (cause_) return core::Error(text_, core::Error(*cause_), std::string(kind_name()));
  return core::Error(text_, std::string(kind_name()));
}

WriterClaimError WriterClaimError::store(MetaError e) {
  WriterClaimError w;
  w.kind_ = WriterClaimErrorKind::Store;
  w.store_ = std::move(e);
  return w;
}

WriterClaimError WriterClaimError::empty() { return WriterClaimError{}; }

WriterClaimError WriterClaimError::claimed(std::string active, std::string requested) {
  WriterClaimError w;
  w.kind_ = WriterClaimErrorKind::Claimed;
  w.a_ = std::move(active);
  w.b_ = std::move(requested);
  return w;
}

WriterClaimError WriterClaimError::changed(std::string expected, std::optional<std::string> active) {
  WriterClaimError w;
  w.kind_ = WriterClaimErrorKind::Changed;
  w.a_ = std::move(expected);
  w.b_ = std::move(active);
  return w;
}

std::string WriterClaimError::text() const {
  switch (kind_) {
    case WriterClaimErrorKind::Store: return store_->text();
    case WriterClaimErrorKind::Empty: return "writer identity cannot be empty";
    case WriterClaimErrorKind::Claimed:
      return fmt::format("metadata store is claimed by writer {}; refusing {}", core::debug_quote(a_), core::debug_quote(*b_));
    case WriterClaimErrorKind::Changed: {
      std::string active = b_ ? "Some(" + core::debug_quote(*b_) + ")" : "None";
      return fmt::format("metadata store writer is {}; expected {}", active, core::debug_quote(a_));
    }
  }
  return {};
}

core::Error WriterClaimError::to_error() const {
  switch (kind_) {
    case WriterClaimErrorKind::Store: return store_->to_error();
    case WriterClaimErrorKind::Empty: return core::Error(text(), "meta.writer.empty");
    case WriterClaimErrorKind::Claimed: return core::Error(text(), "meta.writer.claimed");
    case WriterClaimErrorKind::Changed: return core::Error(text(), "meta.writer.changed");
  }
  return core::Error(text());
}

MetadataMigrationError MetadataMigrationError::store(MetaError e) {
  MetadataMigrationError m;
  m.kind_ = MetadataMigrationErrorKind::Store;
  m.text_ = e.text();
  m.store_ = std::move(e);
  return m;
}

MetadataMigrationError MetadataMigrationError::owner(std::string migration, std::string_view record_set,
                                                     std::string key, std::string message) {
  MetadataMigrationError m;
  m.kind_ = MetadataMigrationErrorKind::Owner;
  m.text_ = fmt::format("metadata migration {} failed for {} record {}: {}", migration, record_set, key, message);
  return m;
}

MetadataMigrationError MetadataMigrationError::invalid_text(std::string migration, std::string_view record_set,
                                                            std::string key) {
  MetadataMigrationError m;
  m.kind_ = MetadataMigrationErrorKind::InvalidText;
  m.text_ =
      fmt::format("metadata migration {} produced non-UTF-8 text for {} record {}", migration, record_set, key);
  return m;
}

core::Error MetadataMigrationError::to_error() const {
  switch (kind_) {
    case MetadataMigrationErrorKind::Store: return store_->to_error();
    case MetadataMigrationErrorKind::Owner: return core::Error(text_, "meta.migration.owner");
    case MetadataMigrationErrorKind::InvalidText: return core::Error(text_, "meta.migration.invalid_text");
  }
  return core::Error(text_);
}

}  // namespace didiz::storage::meta
