#pragma once
// How the configured blob store provides each storage capability, for the
// status document: "native" (the backend itself), "emulated" (the program on
// top of it) or "unsupported".
//
// Thread-safety: a pure function.

#include <string_view>

namespace didiz::driver::status {

struct BlobStorageCapabilities {
  std::string_view backend;     // "filesystem" or "s3"
  std::string_view durability;  // "filesystem" or "object-store"
  std::string_view conditional_write;
  std::string_view range;
  std::string_view checksum;
  std::string_view delete_;
  std::string_view listing;
  std::string_view local_staging;
  friend bool operator==(const BlobStorageCapabilities&, const BlobStorageCapabilities&) = default;
};

enum class BlobBackendKind { kFilesystem, kS3 };

// `s3_conditional_writes` is the S3 backend's `conditional_writes` setting.
BlobStorageCapabilities blob_storage_capabilities(BlobBackendKind backend, bool s3_conditional_writes);

}  // namespace didiz::driver::status
