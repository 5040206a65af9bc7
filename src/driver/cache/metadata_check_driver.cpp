#include "driver/cache/metadata_check_driver.hpp"

#include <ostream>
#include <string_view>

#include "storage/blob/storage.hpp"

namespace didiz::driver::cache {

std::streamsize ReportStreamBuffer::xsputn(const char* data, std::streamsize size) {
  if (failure_) return 0;
  if (size <= 0) return 0;
  if (auto w = sink_.write(std::string_view(data, static_cast<std::size_t>(size))); !w) {
    failure_ = std::move(w.error());
    return 0;
  }
  return size;
}

ReportStreamBuffer::int_type ReportStreamBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

MetadataCheckerDriver::MetadataCheckerDriver(std::shared_ptr<const index::EcosystemMetadataChecker> checker,
                                             std::shared_ptr<const std::vector<config::resolve::ResolvedIndex>> indexes)
    : checker_(std::move(checker)), indexes_(std::move(indexes)) {}

core::Result<std::uint64_t> MetadataCheckerDriver::fsck_metadata(const storage::meta::MetaStore& store,
                                                                 const storage::blob::BlobBackend& backend,
                                                                 const index::EcosystemRegistry&,
                                                                 ReportSink& sink) const {
  // A blocking-only handle over the report's backend: the checker looks blobs
  // up through the facade and never awaits.
  const auto blobs = storage::blob::BlobStorage::from_backend(backend, nullptr);
  ReportStreamBuffer buffer(sink);
  std::ostream out(&buffer);
  auto found = checker_->check_metadata(store, blobs, *indexes_, out);
  if (const auto& refused = buffer.failure()) {
    core::Error cause(refused->message());
    if (!found) return std::unexpected(std::move(cause).context(found.error().message()));
    return std::unexpected(std::move(cause));
  }
  return found;
}

CacheMaintenanceDrivers metadata_check_drivers(const index::EcosystemRegistry& activated,
                                               std::span<const config::resolve::ResolvedIndex> indexes) {
  auto shared = std::make_shared<const std::vector<config::resolve::ResolvedIndex>>(indexes.begin(), indexes.end());
  CacheMaintenanceDrivers drivers;
  for (const auto& [ecosystem, service] : activated.services().registrar.map(index::ServiceKind::kMetadataChecker)) {
    auto checker = std::dynamic_pointer_cast<const index::EcosystemMetadataChecker>(service);
    if (!checker) continue;
    drivers.emplace(ecosystem, std::make_shared<MetadataCheckerDriver>(std::move(checker), shared));
  }
  return drivers;
}

}  // namespace didiz::driver::cache
