#pragma once
// Bringing a metadata file to the current schema, and checking that it is there.
//
// migrate_metadata_schema runs on a writable store: the user-name schema step, then
// every installed ecosystem migration. check_metadata_schema opens a file read-only
// and refuses it while schema work is pending. probe_metadata_schema_copy inspects
// a file that must not change (a backup's copy) by migrating a temporary copy.
//
// Thread-safety: synchronous functions; the probe's result owns its temporary file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "storage/meta/migration.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

// Errors carry the context "migrate user names" or "migrate metadata".
core::Status migrate_metadata_schema(const MetaStore& store, const MigrationList& migrations);

// Ids of the migrations that still have rows to convert (dry run).
std::expected<std::vector<std::string>, MetadataMigrationError> pending_metadata_migrations(
    const MetaStore& store, const MigrationList& migrations);

// A read-only store over `path`, refused with "metadata store <path> requires a
// schema upgrade; ..." while the user names or a migration have work to do.
core::Result<MetaStore> check_metadata_schema(const std::filesystem::path& path, const MigrationList& migrations);

// Opens an existing file read-write (never creating it) and migrates it.
core::Result<MetaStore> open_metadata_store_writable(const std::filesystem::path& path,
                                                     const MigrationList& migrations);

// A store over a temporary copy; the copy (with its side files) is deleted when
// the probe is destroyed.
class SchemaProbe {
 public:
  SchemaProbe(SchemaProbe&&) noexcept;
  SchemaProbe& operator=(SchemaProbe&&) = delete;
  ~SchemaProbe();
  const MetaStore& store() const { return *store_; }
  const std::filesystem::path& copy_path() const { return copy_; }

 private:
  friend core::Result<SchemaProbe> probe_metadata_schema_copy(int, const std::filesystem::path&,
                                                              const MigrationList&);
  SchemaProbe(std::filesystem::path copy, MetaStore store) : copy_(std::move(copy)), store_(std::move(store)) {}
  std::filesystem::path copy_;
  std::optional<MetaStore> store_;
};

// Copies the metadata file open on `source_fd` (found at `source_path`, which must
// still name that same file) to a temporary file and returns a store over the
// copy: read-only when nothing had to change, writable after a migration. The
// copy goes through SQLite's backup API, so commits still in the source's WAL
// are in it. The source is never written.
core::Result<SchemaProbe> probe_metadata_schema_copy(int source_fd, const std::filesystem::path& source_path,
                                                     const MigrationList& migrations);

}  // namespace didiz::storage::meta
