#pragma once
// The orphaned-blob scan: finds blob files of the filesystem backend that no
// metadata references and, when asked to, deletes them.
//
// Commits may publish new references at any moment, so an applying scan never
// deletes on one look at the references: under the store's blob reclaim lock it
// reads the references again under an optimistic check of the reference
// revision, commits a guard row in blob_reclaim_guard for every digest it is
// about to delete (commits that reference a guarded blob are refused until the
// guard lapses), removes the files only after that commit, and then lifts its
// guards. The scan has no grace period: it must never apply beside a server that
// writes blobs (the store's file lock keeps the purge command from opening a
// store a server holds).
//
// Thread-safety: blocking; applying scans through one opened store exclude each
// other through its blob reclaim lock; a preview takes no lock and writes nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "storage/blob/backend.hpp"
#include "storage/blob/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

inline constexpr std::string_view kScanOrphanedBlobFiles = "scan orphaned blob files";
inline constexpr std::string_view kDeleteOrphanedBlob = "delete orphaned blob";

struct OrphanedBlob {
  std::string digest;  // 64 lowercase hex
  std::filesystem::path path;
  std::uint64_t size_bytes = 0;  // as the directory listing reports it
};

struct OrphanedBlobReport {
  std::vector<OrphanedBlob> entries;  // in the order the walk met them
  std::uint64_t total_bytes = 0;
};

class OrphanScanError {
 public:
  enum class Kind { Meta, References, Blob };

  static OrphanScanError meta(MetaError error);
  static OrphanScanError references(std::string text);
  // `context` is kScanOrphanedBlobFiles or kDeleteOrphanedBlob.
  static OrphanScanError blob(blob::BlobError error, std::string_view context);

  Kind kind() const { return kind_; }
  // Meta: the store error's text; References: the reference scan's text;
  // Blob: the blob-store error's display text.
  const std::string& message() const { return message_; }
  // Blob only: the fixed context text.
  const std::string& context() const { return context_; }
  // Blob errors as "<context>" caused by the blob-store error's chain.
  core::Error to_error() const;

 private:
  Kind kind_ = Kind::Meta;
  std::string message_;
  std::string context_;
  std::optional<MetaError> meta_;
  std::optional<blob::BlobError> blob_;
};

// The ordered set of blob digests the metadata references.
using OrphanReferenceScan = std::function<core::Result<std::set<std::string>>()>;

// Walks sha256/ under the filesystem backend's blob root (links and stage files
// skipped, names outside the blob layout ignored) and reports every file whose
// digest `scan_references` does not return. A preview (`apply` false) returns
// them all; an applying scan returns the files it deleted under its guards. On
// S3 both modes fail under kScanOrphanedBlobFiles. `now` is the caller's clock
// (guards expire 300 seconds after it).
std::expected<OrphanedBlobReport, OrphanScanError> scan_orphaned_blob_files(
    const MetaStore& store, std::mutex& reclaim_lock, const blob::BlobBackend& backend, bool apply,
    std::int64_t now, const OrphanReferenceScan& scan_references);

}  // namespace didiz::storage::meta
