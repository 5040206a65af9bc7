#include "storage/blob/capability.hpp"

#include "storage/blob/backend.hpp"

namespace didiz::storage::blob {

std::string_view capability_text(BlobBackendCapability c) {
  return c == BlobBackendCapability::ConditionalCreate ? "conditional create-if-absent writes"
                                                       : "checksum-validated writes";
}

std::string CapabilityError::to_string() const {
  return "the configured blob backend cannot prove " + std::string(capability_text(missing));
}

core::Error CapabilityError::to_error() const { return core::Error(to_string(), "blob.capability"); }

std::optional<BlobBackendCapability> missing_s3_capability(bool conditional_writes, bool checksum_writes) {
  if (!conditional_writes) return BlobBackendCapability::ConditionalCreate;
  if (!checksum_writes) return BlobBackendCapability::ChecksumValidation;
  return std::nullopt;
}

std::optional<BlobBackendCapability> missing_durability_capability(const BlobBackend& backend) {
  if (const auto* s3 = std::get_if<S3BackendHandle>(&backend.choice())) {
    return missing_s3_capability(s3->conditional_writes, s3->checksum_writes);
  }
  return std::nullopt;
}

}  // namespace didiz::storage::blob
