#include "driver/blob/blob_tasks.hpp"

namespace didiz::driver::blob {

namespace sb = storage::blob;

sb::BlobStatus probe_filesystem_health(sb::FileBlobStore store, core::async::SemaphorePermit permit) {
  sb::BlobStatus status = store.check_health();
  { sb::FileBlobStore done = std::move(store); }
  permit.release();
  return status;
}

sb::BlobResult<sb::BlobListPage> scan_blob_page_blocking(sb::FileBlobStore store, std::optional<std::string> cursor,
                                                         std::size_t limit) {
  return store.scan_blobs(cursor, limit);
}

sb::BlobResult<std::unordered_set<std::string>> filter_present_blobs(sb::FileBlobStore store,
                                                                     std::unordered_set<std::string> digests) {
  std::unordered_set<std::string> present;
  present.reserve(digests.size());
  while (!digests.empty()) {
    auto node = digests.extract(digests.begin());
    auto stat = store.stat_blob(node.value());
    if (!stat) {
      return std::unexpected(
          std::move(stat.error()).with_context(sb::kFilesystemBackend, sb::BlobOperation::Head, node.value()));
    }
    if (*stat) present.insert(std::move(node));
  }
  return present;
}

}  // namespace didiz::driver::blob
