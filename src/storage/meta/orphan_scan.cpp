#include "storage/meta/orphan_scan.hpp"

#include <system_error>

#include "core/try.hpp"
#include "storage/blob/store.hpp"
#include "storage/meta/content/reclaim_guard.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace fs = std::filesystem;

OrphanScanError OrphanScanError::meta(MetaError error) {
  OrphanScanError e;
  e.kind_ = Kind::Meta;
  e.message_ = error.text();
  e.meta_ = std::move(error);
  return e;
}

OrphanScanError OrphanScanError::references(std::string text) {
  OrphanScanError e;
  e.kind_ = Kind::References;
  e.message_ = std::move(text);
  return e;
}

OrphanScanError OrphanScanError::blob(blob::BlobError error, std::string_view context) {
  OrphanScanError e;
  e.kind_ = Kind::Blob;
  e.message_ = error.to_string();
  e.context_ = std::string(context);
  e.blob_ = std::move(error);
  return e;
}

core::Error OrphanScanError::to_error() const {
  switch (kind_) {
    case Kind::Meta: return meta_->to_error();
    case Kind::References: return core::Error(message_, "meta.orphan_references");
    case Kind::Blob: return blob_->to_error().context(context_);
  }
  return core::Error(message_);
}

OrphanScanError didiz_convert_error(MetaError&& error, std::type_identity<OrphanScanError>) {
  return OrphanScanError::meta(std::move(error));
}

namespace {

using ScanResult = std::expected<OrphanedBlobReport, OrphanScanError>;

constexpr std::string_view kStagePrefix = ".didiz-stage-";

OrphanScanError listing_failure(const std::error_code& ec) {
  return OrphanScanError::blob(blob::BlobError::io(blob::IoError::from_error_code(ec))
                                   .with_context(blob::kFilesystemBackend, blob::BlobOperation::List),
                               kScanOrphanedBlobFiles);
}

// Every blob file under root/sha256 whose digest is not in `referenced`.
std::expected<std::vector<OrphanedBlob>, OrphanScanError> find_candidates(const fs::path& root,
                                                                          const std::set<std::string>& referenced) {
  std::vector<OrphanedBlob> out;
  const fs::path start = root / "sha256";
  std::error_code ec;
  (void)fs::status(start, ec);
  if (ec) return out;
  std::vector<fs::path> stack{start};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(listing_failure(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(listing_failure(ec));
      const auto status = it->symlink_status(ec);
      if (ec) return std::unexpected(listing_failure(ec));
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      if (it->path().filename().string().starts_with(kStagePrefix)) continue;
      auto digest = blob::blob_digest_from_path(root, it->path());
      if (!digest || referenced.contains(*digest)) continue;
      const std::uintmax_t size = it->file_size(ec);
      if (ec) return std::unexpected(listing_failure(ec));
      out.push_back(OrphanedBlob{std::move(*digest), it->path(), static_cast<std::uint64_t>(size)});
    }
    if (ec) return std::unexpected(listing_failure(ec));
  }
  return out;
}

OrphanedBlobReport report_of(std::vector<OrphanedBlob> entries) {
  OrphanedBlobReport report{std::move(entries), 0};
  for (const auto& e : report.entries) report.total_bytes += e.size_bytes;
  return report;
}

// Lifts every guard that lapsed at or before `now`, each only while it still
// holds the deadline read.
MetaStatus sweep_expired_guards(const MetaStore& store, std::int64_t now) {
  auto guards = DIDIZ_TRY(content::list_blob_reclaim_guards(store));
  for (const auto& [digest, deadline] : guards) {
    if (deadline <= now) DIDIZ_TRY_VOID(content::sweep_blob_reclaim_guard(store, digest, deadline));
  }
  return {};
}

// One guarding pass: commits guards for the candidates still unreferenced,
// unless the reference revision moved since the references were read (then
// none). Returns the guarded digests with their deadlines.
std::expected<std::optional<std::map<std::string, std::int64_t>>, OrphanScanError> guard_pass(
    const MetaStore& store, const std::vector<OrphanedBlob>& candidates, std::int64_t now,
    const OrphanReferenceScan& scan_references) {
  const std::uint64_t revision = DIDIZ_TRY(store.read_reference_revision());
  auto referenced = scan_references();
  if (!referenced) return std::unexpected(OrphanScanError::references(referenced.error().message()));
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  if (DIDIZ_TRY(read_reference_revision_in_txn(txn)) != revision) {
    return std::optional<std::map<std::string, std::int64_t>>{};
  }
  std::map<std::string, std::int64_t> guarded;
  for (const auto& candidate : candidates) {
    if (referenced->contains(candidate.digest) || guarded.contains(candidate.digest)) continue;
    if (auto deadline = DIDIZ_TRY(content::guard_blob_for_reclaim(txn, candidate.digest, now))) {
      guarded.emplace(candidate.digest, *deadline);
    }
  }
  if (!guarded.empty()) {
    for (const auto& [digest, deadline] : guarded) DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, digest));
    auto placements = DIDIZ_TRY(txn.open_write_table(tables::kArtifactPlacement));
    for (const auto& [digest, deadline] : guarded) {
      if (DIDIZ_TRY(placements.remove(digest))) DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, digest));
    }
  }
  DIDIZ_TRY_VOID(txn.commit());
  return std::optional<std::map<std::string, std::int64_t>>(std::move(guarded));
}

}  // namespace

ScanResult scan_orphaned_blob_files(const MetaStore& store, std::mutex& reclaim_lock, const blob::BlobBackend& backend,
                                    bool apply, std::int64_t now, const OrphanReferenceScan& scan_references) {
  // A holder that failed while holding a std::mutex has released it on unwind,
  // so waiting here never inherits a poisoned state.
  std::unique_lock<std::mutex> held;
  if (apply) held = std::unique_lock<std::mutex>(reclaim_lock);

  auto referenced = scan_references();
  if (!referenced) return std::unexpected(OrphanScanError::references(referenced.error().message()));
  const auto* filesystem = std::get_if<blob::FilesystemBackend>(&backend.choice());
  if (!filesystem) {
    return std::unexpected(OrphanScanError::blob(blob::BlobError::unsupported(blob::kBlockingAccessOnS3)
                                                     .with_context(blob::kS3Backend, blob::BlobOperation::List),
                                                 kScanOrphanedBlobFiles));
  }
  const blob::FileBlobStore& files = *filesystem->store;
  auto candidates = DIDIZ_TRY(find_candidates(files.root(), *referenced));
  if (!apply) return report_of(std::move(candidates));

  DIDIZ_TRY_VOID(sweep_expired_guards(store, now));
  std::map<std::string, std::int64_t> guarded;
  while (true) {
    auto pass = DIDIZ_TRY(guard_pass(store, candidates, now, scan_references));
    if (pass) {
      guarded = std::move(*pass);
      break;
    }
  }

  std::vector<OrphanedBlob> deleted;
  std::set<std::string> lifted;
  for (auto& candidate : candidates) {
    auto guard = guarded.find(candidate.digest);
    if (guard == guarded.end()) continue;
    if (!lifted.contains(candidate.digest)) {
      auto removed = files.remove_blob(candidate.digest);
      if (!removed) {
        return std::unexpected(OrphanScanError::blob(
            std::move(removed.error())
                .with_context(blob::kFilesystemBackend, blob::BlobOperation::Delete, candidate.digest),
            kDeleteOrphanedBlob));
      }
      DIDIZ_TRY_VOID(content::sweep_blob_reclaim_guard(store, candidate.digest, guard->second));
      lifted.insert(candidate.digest);
    }
    deleted.push_back(std::move(candidate));
  }
  return report_of(std::move(deleted));
}

}  // namespace didiz::storage::meta
