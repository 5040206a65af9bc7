#include "driver/cache/cache_maintenance.hpp"

#include <vector>

#include "core/try.hpp"
#include "storage/blob/file_walk.hpp"

namespace didiz::driver::cache {

namespace sb = storage::blob;

CacheMaintenanceError CacheMaintenanceError::write(const core::env::SysError& error) {
  return {Kind::Write, error.message(), error.message()};
}
CacheMaintenanceError CacheMaintenanceError::page_output(const core::env::SysError& error) {
  return {Kind::PageOutput, "scan cached index pages", error.message()};
}
CacheMaintenanceError CacheMaintenanceError::blob_scan(const sb::BlobError& error) {
  CacheMaintenanceError out{Kind::BlobScan, "scan blob files", error.to_string()};
  out.source_ = error.to_error();
  return out;
}
CacheMaintenanceError CacheMaintenanceError::blob_stages(const sb::BlobError& error) {
  CacheMaintenanceError out{Kind::BlobStages, "scan blob stages", error.to_string()};
  out.source_ = error.to_error();
  return out;
}
CacheMaintenanceError CacheMaintenanceError::repository_ecosystems(const storage::meta::MetaError& error) {
  return {Kind::RepositoryEcosystems, "read repository ecosystems", error.text()};
}
CacheMaintenanceError CacheMaintenanceError::ecosystem_fsck(const core::Error& error) {
  return {Kind::EcosystemFsck, "fsck ecosystem metadata: " + error.message(), error.message()};
}
CacheMaintenanceError CacheMaintenanceError::ecosystem_repair(const core::Error& error) {
  return {Kind::EcosystemRepair, "repair ecosystem metadata: " + error.message(), error.message()};
}

core::Error CacheMaintenanceError::to_error() const {
  if (kind_ == Kind::Write) return core::Error(text_);
  if (source_) return source_->context(text_);
  return core::Error(cause_).context(text_);
}

CacheMaintenanceError blob_scan_on_s3() {
  return CacheMaintenanceError::blob_scan(
      sb::BlobError::unsupported(sb::kBlockingAccessOnS3).with_context(sb::kS3Backend, sb::BlobOperation::List));
}

CacheMaintenanceError blob_scan_io(core::env::SysError error) {
  return CacheMaintenanceError::blob_scan(didiz_convert_error(std::move(error), std::type_identity<sb::BlobError>{})
                                              .with_context(sb::kFilesystemBackend, sb::BlobOperation::List));
}

CacheResult<> walk_blob_files(const std::filesystem::path& root, const BlobFileVisitor& visit) {
  sb::BlobFileWalk walk(root);
  for (;;) {
    auto entry = walk.next();
    if (!entry) return std::unexpected(CacheMaintenanceError::blob_scan(entry.error()));
    if (!*entry) return {};
    DIDIZ_TRY_VOID(visit((*entry)->path, (*entry)->st));
  }
}

}  // namespace didiz::driver::cache
