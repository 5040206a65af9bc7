#pragma once
// The cache check's maintenance drivers built from the ecosystems' metadata
// checkers: an ecosystem that registered an index::EcosystemMetadataChecker
// (ServiceKind::kMetadataChecker) gets a CacheMaintenanceDriver whose
// fsck_metadata runs that checker with the configured indexes and the blob
// storage over the report's backend, its lines going straight into the
// report's sink. An ecosystem without a checker gets no driver, so the report
// names it with its "missing checker" line.
//
// Thread-safety: the drivers hold no mutable state; a ReportStreamBuffer is
// used by one report at a time.

#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "driver/cache/cache_maintenance.hpp"
#include "index/ecosystem_plugins.hpp"

namespace didiz::driver::cache {

// A stream buffer that hands every write to a ReportSink at once (no
// buffering, so lines reach the sink in the order written and a refused write
// is seen by the writer at the write that failed). After the sink refuses
// one write every later write fails too, and the stream goes bad.
class ReportStreamBuffer final : public std::streambuf {
 public:
  explicit ReportStreamBuffer(ReportSink& sink) : sink_(sink) {}
  // The sink's first refusal, if any.
  const std::optional<core::env::SysError>& failure() const { return failure_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type ch) override;

 private:
  ReportSink& sink_;
  std::optional<core::env::SysError> failure_;
};

// Runs one ecosystem's metadata checker as its cache-check driver.
class MetadataCheckerDriver final : public CacheMaintenanceDriver {
 public:
  // `indexes` are all configured indexes in configuration order.
  MetadataCheckerDriver(std::shared_ptr<const index::EcosystemMetadataChecker> checker,
                        std::shared_ptr<const std::vector<config::resolve::ResolvedIndex>> indexes);

  // Answers the checker's problem count, or its error. A write the sink
  // refused fails the check with the sink's error beneath the checker's text
  // (or alone, should the checker not notice it).
  core::Result<std::uint64_t> fsck_metadata(const storage::meta::MetaStore& store,
                                            const storage::blob::BlobBackend& backend,
                                            const index::EcosystemRegistry& activated,
                                            ReportSink& sink) const override;

 private:
  std::shared_ptr<const index::EcosystemMetadataChecker> checker_;
  std::shared_ptr<const std::vector<config::resolve::ResolvedIndex>> indexes_;
};

// One driver per ecosystem of `activated` whose service registered under
// ServiceKind::kMetadataChecker is an EcosystemMetadataChecker, by name. The
// indexes are copied once and shared by the drivers.
CacheMaintenanceDrivers metadata_check_drivers(const index::EcosystemRegistry& activated,
                                               std::span<const config::resolve::ResolvedIndex> indexes);

}  // namespace didiz::driver::cache
