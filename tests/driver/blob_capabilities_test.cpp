#include "driver/status/blob_capabilities.hpp"

#include <gtest/gtest.h>

namespace didiz::driver::status {
namespace {

TEST(BlobStorageCapabilities, LabelsEachBackend) {
  EXPECT_EQ(blob_storage_capabilities(BlobBackendKind::kFilesystem, false),
            (BlobStorageCapabilities{"filesystem", "filesystem", "native", "native", "emulated", "native", "native",
                                     "native"}));
  auto on = blob_storage_capabilities(BlobBackendKind::kS3, true);
  auto off = blob_storage_capabilities(BlobBackendKind::kS3, false);
  EXPECT_EQ(on, (BlobStorageCapabilities{"s3", "object-store", "native", "native", "emulated", "native", "unsupported",
                                         "native"}));
  EXPECT_EQ(off.conditional_write, "unsupported");
  off.conditional_write = "native";
  EXPECT_EQ(off, on);
}

}  // namespace
}  // namespace didiz::driver::status
