#pragma once
// The shared pieces of the cache maintenance reports (`cache fsck`, `cache
// list`, `cache size` and their administrative endpoints): the error they all
// answer, the text sink they stream into, the ecosystems' maintenance driver
// interface, and the walk over the filesystem blob tree.
//
// Reports are streamed: lines already written stay in the sink when a later
// step fails, and no summary follows a failure.
//
// Thread-safety: the walk and the reports are blocking; run them on the
// blocking pool from asynchronous code. Sinks are used by one report at a time.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/env/sys_error.hpp"
#include "core/error.hpp"
#include "index/ecosystem_registry.hpp"
#include "storage/blob/backend.hpp"
#include "storage/blob/error.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::cache {

class CacheMaintenanceError {
 public:
  enum class Kind : std::uint8_t {
    Write,                 // the sink's I/O error's own text
    PageOutput,            // "scan cached index pages"
    BlobScan,              // "scan blob files"
    BlobStages,            // "scan blob stages"
    RepositoryEcosystems,  // "read repository ecosystems"
    EcosystemFsck,         // "fsck ecosystem metadata: <driver's text>"
    EcosystemRepair,       // "repair ecosystem metadata: <driver's text>"
  };

  static CacheMaintenanceError write(const core::env::SysError& error);
  static CacheMaintenanceError page_output(const core::env::SysError& error);
  static CacheMaintenanceError blob_scan(const storage::blob::BlobError& error);
  static CacheMaintenanceError blob_stages(const storage::blob::BlobError& error);
  static CacheMaintenanceError repository_ecosystems(const storage::meta::MetaError& error);
  static CacheMaintenanceError ecosystem_fsck(const core::Error& error);
  static CacheMaintenanceError ecosystem_repair(const core::Error& error);

  Kind kind() const { return kind_; }
  // The error's text (the table above).
  const std::string& text() const { return text_; }
  // The wrapped error's display, shown by callers after the text.
  const std::string& cause() const { return cause_; }
  // The text with the cause beneath it, for the operator commands; a blob
  // failure keeps its own chain beneath (the system's text of an I/O error),
  // so logs show why a scan stopped.
  core::Error to_error() const;

 private:
  CacheMaintenanceError(Kind kind, std::string text, std::string cause)
      : kind_(kind), text_(std::move(text)), cause_(std::move(cause)) {}
  Kind kind_;
  std::string text_;
  std::string cause_;
  std::optional<core::Error> source_;  // a blob failure's own chain
};

template <class T = void>
using CacheResult = std::expected<T, CacheMaintenanceError>;

// Where a report's text goes: the command's standard output, or a buffer the
// HTTP handler answers with.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual core::env::SysResult<void> write(std::string_view text) = 0;
};

// Collects the report in memory; never fails.
class StringReportSink final : public ReportSink {
 public:
  core::env::SysResult<void> write(std::string_view text) override {
    out_.append(text);
    return {};
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// One installed ecosystem's cache maintenance. The drivers of a node come from
// its ecosystems' registered metadata checkers (driver/cache/metadata_check_driver.hpp).
class CacheMaintenanceDriver {
 public:
  virtual ~CacheMaintenanceDriver() = default;
  // Checks the ecosystem's own metadata, writing its problem lines to `sink`;
  // answers how many problems it found.
  virtual core::Result<std::uint64_t> fsck_metadata(const storage::meta::MetaStore& store,
                                                    const storage::blob::BlobBackend& backend,
                                                    const index::EcosystemRegistry& activated,
                                                    ReportSink& sink) const = 0;
};

using CacheMaintenanceDrivers = std::map<std::string, std::shared_ptr<const CacheMaintenanceDriver>, std::less<>>;

// The BlobScan error of every report on the S3 backend ("blocking blob access
// on the s3 backend", operation list, backend s3).
CacheMaintenanceError blob_scan_on_s3();

// A BlobScan error around a sink's failure to take a blob line (an I/O error
// of the filesystem backend's list operation).
CacheMaintenanceError blob_scan_io(core::env::SysError error);

// Walks the files below <root>/sha256 depth-first with an explicit stack (the
// most recently found directory first, entries in the system's order),
// skipping symbolic links and stage files (".didiz-stage-…"); a missing or
// unreadable sha256 directory has no files. `visit` gets each file's path and
// lstat; an error it answers ends the walk unchanged. A directory or entry
// that cannot be read ends it with a BlobScan error.
using BlobFileVisitor = std::function<CacheResult<>(const std::filesystem::path&, const struct stat&)>;
CacheResult<> walk_blob_files(const std::filesystem::path& root, const BlobFileVisitor& visit);

}  // namespace didiz::driver::cache
