#include "driver/status/blob_capabilities.hpp"

namespace didiz::driver::status {

BlobStorageCapabilities blob_storage_capabilities(BlobBackendKind backend, bool s3_conditional_writes) {
  if (backend == BlobBackendKind::kFilesystem) {
    return {"filesystem", "filesystem", "native", "native", "emulated", "native", "native", "native"};
  }
  return {"s3",     "object-store", s3_conditional_writes ? "native" : "unsupported", "native", "emulated", "native",
          "unsupported", "native"};
}

}  // namespace didiz::driver::status
