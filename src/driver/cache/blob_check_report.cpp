#include "driver/cache/blob_check_report.hpp"

#include "core/try.hpp"
#include "storage/blob/store.hpp"
#include "storage/meta/records/repository.hpp"

namespace didiz::driver::cache {

namespace sb = storage::blob;

namespace {

CacheResult<> write_line(ReportSink& sink, const std::string& line) {
  if (auto w = sink.write(line); !w) return std::unexpected(CacheMaintenanceError::write(w.error()));
  return {};
}

CacheResult<> write_blob_line(ReportSink& sink, const std::string& line) {
  if (auto w = sink.write(line); !w) return std::unexpected(blob_scan_io(std::move(w.error())));
  return {};
}

}  // namespace

CacheResult<> blob_check_report(const CacheMaintenanceDrivers& drivers, const storage::meta::MetaStore& store,
                                const sb::BlobBackend& backend, const index::EcosystemRegistry& activated,
                                ReportSink& sink) {
  std::uint64_t problems = 0;
  auto ecosystems = storage::meta::repository_ecosystems(store);
  if (!ecosystems) return std::unexpected(CacheMaintenanceError::repository_ecosystems(ecosystems.error()));
  for (const auto& ecosystem : *ecosystems) {
    if (drivers.contains(ecosystem)) continue;
    DIDIZ_TRY_VOID(write_line(sink, "metadata\t" + ecosystem + "\tmissing checker\n"));
    ++problems;
  }
  for (const auto& [ecosystem, driver] : drivers) {  // the map keeps names sorted and once each
    auto found = driver->fsck_metadata(store, backend, activated, sink);
    if (!found) return std::unexpected(CacheMaintenanceError::ecosystem_fsck(found.error()));
    problems += *found;
  }

  if (backend.is_s3()) return std::unexpected(blob_scan_on_s3());
  const sb::FileBlobStore& files = *backend.staging();
  DIDIZ_TRY_VOID(walk_blob_files(files.root(), [&](const std::filesystem::path& path, const struct stat&) -> CacheResult<> {
    auto digest = sb::blob_digest_from_path(files.root(), path);
    if (!digest) {
      ++problems;
      return write_blob_line(sink, "blob\tpath\t" + path.string() + "\tinvalid content-addressed path\n");
    }
    auto verified = files.verify_blob(*digest);
    if (!verified) {
      ++problems;
      auto shown = std::move(verified.error()).with_context(sb::kFilesystemBackend, sb::BlobOperation::Verify, *digest);
      return write_blob_line(sink, "blob\tread\t" + *digest + "\t" + shown.to_string() + "\n");
    }
    if (!*verified) {
      ++problems;
      return write_blob_line(sink, "blob\thash\t" + *digest + "\tdigest mismatch\n");
    }
    return {};
  }));
  return write_line(sink, problems == 0 ? std::string("ok\n") : "problems\t" + std::to_string(problems) + "\n");
}

}  // namespace didiz::driver::cache
