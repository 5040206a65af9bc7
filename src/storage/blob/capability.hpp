#pragma once
// Durability guarantees a blob backend can prove, for writes that must be
// durable in the writing node's own data centre.
//
// The filesystem backend proves both. An S3-compatible service proves them only
// when its settings declare conditional create-if-absent writes and
// checksum-validated writes; the first one missing is reported, in that order.
//
// Thread-safety: pure functions over values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::storage::blob {

class BlobBackend;

enum class BlobBackendCapability : std::uint8_t { ConditionalCreate, ChecksumValidation };

// "conditional create-if-absent writes" / "checksum-validated writes".
std::string_view capability_text(BlobBackendCapability c);

// The refusal: "the configured blob backend cannot prove <capability>".
struct CapabilityError {
  BlobBackendCapability missing;
  std::string to_string() const;
  // Kind "blob.capability".
  core::Error to_error() const;
};

// For an S3 backend declaring these two settings.
std::optional<BlobBackendCapability> missing_s3_capability(bool conditional_writes, bool checksum_writes);
// The first guarantee `backend` cannot prove, or none.
std::optional<BlobBackendCapability> missing_durability_capability(const BlobBackend& backend);

}  // namespace didiz::storage::blob
