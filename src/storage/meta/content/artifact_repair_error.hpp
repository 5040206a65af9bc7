#pragma once
// ArtifactRepairError: the failure of one step of the artifact placement repair
// job, which reads the blob store and writes placements in the metadata store.
//
// Store and blob failures are carried whole and shown as their own text; the
// job's own refusals have fixed texts.
//
// Thread-safety: plain value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "storage/blob/error.hpp"
#include "storage/meta/error.hpp"

namespace didiz::storage::meta::content {

// The largest batch one repair step accepts.
inline constexpr std::size_t kMaxArtifactRepairBatch = 1000;

class ArtifactRepairError {
 public:
  enum class Kind { InvalidBatch, Blob, Meta, Cancelled, CursorReset, InvalidDigest };

  static ArtifactRepairError invalid_batch() { return ArtifactRepairError(Kind::InvalidBatch); }
  static ArtifactRepairError blob(blob::BlobError e);
  static ArtifactRepairError meta(MetaError e);
  static ArtifactRepairError cancelled() { return ArtifactRepairError(Kind::Cancelled); }
  static ArtifactRepairError cursor_reset() { return ArtifactRepairError(Kind::CursorReset); }
  static ArtifactRepairError invalid_digest(std::string text);

  Kind kind() const { return kind_; }
  const std::optional<blob::BlobError>& blob_error() const { return blob_; }
  const std::optional<MetaError>& meta_error() const { return meta_; }
  // "repair batch must be between 1 and 1000", the blob or store error's own text,
  // "artifact placement repair cancelled", "artifact content cursor was rejected
  // and reset", or "artifact placement contains an invalid digest: <text>".
  std::string text() const;
  // Store and blob errors keep their kinds and causes; the others are
  // "meta.artifact_repair.<kind>".
  core::Error to_error() const;

 private:
  explicit ArtifactRepairError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<blob::BlobError> blob_;
  std::optional<MetaError> meta_;
  std::string digest_;
};

// Lets DIDIZ_TRY carry store and blob failures out of the repair job.
inline ArtifactRepairError didiz_convert_error(MetaError&& e, std::type_identity<ArtifactRepairError>) {
  return ArtifactRepairError::meta(std::move(e));
}
inline ArtifactRepairError didiz_convert_error(blob::BlobError&& e, std::type_identity<ArtifactRepairError>) {
  return ArtifactRepairError::blob(std::move(e));
}

}  // namespace didiz::storage::meta::content
