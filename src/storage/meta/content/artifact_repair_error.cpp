#include "storage/meta/content/artifact_repair_error.hpp"

#include <fmt/format.h>

namespace didiz::storage::meta::content {

ArtifactRepairError ArtifactRepairError::blob(blob::BlobError e) {
  ArtifactRepairError r(Kind::Blob);
  r.blob_ = std::move(e);
  return r;
}

ArtifactRepairError ArtifactRepairError::meta(MetaError e) {
  ArtifactRepairError r(Kind::Meta);
  r.meta_ = std::move(e);
  return r;
}

ArtifactRepairError ArtifactRepairError::invalid_digest(std::string text) {
  ArtifactRepairError r(Kind::InvalidDigest);
  r.digest_ = std::move(text);
  return r;
}

std::string ArtifactRepairError::text() const {
  switch (kind_) {
    case Kind::InvalidBatch: return fmt::format("repair batch must be between 1 and {}", kMaxArtifactRepairBatch);
    case Kind::Blob: return blob_->to_string();
    case Kind::Meta: return meta_->text();
    case Kind::Cancelled: return "artifact placement repair cancelled";
    case Kind::CursorReset: return "artifact content cursor was rejected and reset";
    case Kind::InvalidDigest: return "artifact placement contains an invalid digest: " + digest_;
  }
  return {};
}

core::Error ArtifactRepairError::to_error() const {
  switch (kind_) {
    case Kind::Blob: return blob_->to_error();
    case Kind::Meta: return meta_->to_error();
    case Kind::InvalidBatch: return core::Error(text(), "meta.artifact_repair.invalid_batch");
    case Kind::Cancelled: return core::Error(text(), "meta.artifact_repair.cancelled");
    case Kind::CursorReset: return core::Error(text(), "meta.artifact_repair.cursor_reset");
    case Kind::InvalidDigest: return core::Error(text(), "meta.artifact_repair.invalid_digest");
  }
  return core::Error(text());
}

}  // namespace didiz::storage::meta::content
