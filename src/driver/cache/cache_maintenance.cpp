#include "driver/cache/cache_maintenance.hpp"

#include <vector>

#include "core/try.hpp"
#include "storage/blob/file_ops.hpp"
#include "storage/blob/temp_path.hpp"

namespace didiz::driver::cache {

namespace sb = storage::blob;

CacheMaintenanceError CacheMaintenanceError::write(const core::env::SysError& error) {
  return {Kind::Write, error.message(), error.message()};
}
CacheMaintenanceError CacheMaintenanceError::page_output(const core::env::SysError& error) {
  return {Kind::PageOutput, "scan cached index pages", error.message()};
}
CacheMaintenanceError CacheMaintenanceError::blob_scan(const sb::BlobError& error) {
  return {Kind::BlobScan, "scan blob files", error.to_string()};
}
CacheMaintenanceError CacheMaintenanceError::blob_stages(const sb::BlobError& error) {
  return {Kind::BlobStages, "scan blob stages", error.to_string()};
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
  return core::Error(cause_).context(text_);
}

CacheMaintenanceError blob_scan_on_s3() {
  return CacheMaintenanceError::blob_scan(
      sb::BlobError::unsupported(sb::kBlockingAccessOnS3).with_context(sb::kS3Backend, sb::BlobOperation::List));
}

CacheMaintenanceError blob_scan_io(sb::IoError error) {
  return CacheMaintenanceError::blob_scan(
      sb::BlobError::io(std::move(error)).with_context(sb::kFilesystemBackend, sb::BlobOperation::List));
}

CacheMaintenanceError blob_scan_io(core::env::SysError error) {
  return blob_scan_io(didiz_convert_error(std::move(error), std::type_identity<sb::IoError>{}));
}

CacheResult<> walk_blob_files(const std::filesystem::path& root, const BlobFileVisitor& visit) {
  const std::filesystem::path top = root / "sha256";
  auto top_stat = sb::fs::stat_path(top);
  if (!top_stat || !S_ISDIR(top_stat->st_mode)) return {};
  std::vector<std::filesystem::path> stack{top};
  while (!stack.empty()) {
    const std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    auto names = sb::fs::list_directory(dir);
    if (!names) return std::unexpected(blob_scan_io(std::move(names.error()).with_path(dir)));
    for (const auto& name : *names) {
      const std::filesystem::path path = dir / name;
      auto st = sb::fs::lstat_path(path);
      if (!st) {
        // An entry that went away during the walk is no failure.
        if (st.error().kind() == sb::IoErrorKind::NotFound) continue;
        return std::unexpected(blob_scan_io(std::move(st.error()).with_path(path)));
      }
      if (S_ISLNK(st->st_mode)) continue;  // links are never followed
      if (S_ISDIR(st->st_mode)) {
        stack.push_back(path);
        continue;
      }
      if (name.starts_with(sb::kStagePrefix)) continue;
      DIDIZ_TRY_VOID(visit(path, *st));
    }
  }
  return {};
}

}  // namespace didiz::driver::cache
