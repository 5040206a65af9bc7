#include "storage/blob/store.hpp"

#include "core/crypto/hasher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/text/hex.hpp"
#include "core/text/path_segment.hpp"
#include "core/try.hpp"
#include "storage/blob/lease.hpp"

namespace didiz::storage::blob {

namespace {

constexpr std::size_t kDigestStripes = 64;
constexpr std::size_t kHashPiece = 1'048'576;
constexpr std::string_view kShaDir = "sha256";

// One table per process, shared by every store: two stores over one root (the
// serving state and an operator command in the same process) still serialise.
std::array<std::mutex, kDigestStripes>& digest_stripes() {
  static std::array<std::mutex, kDigestStripes> stripes;
  return stripes;
}

std::size_t stripe_of(std::string_view digest) {
  std::size_t sum = 0;
  for (unsigned char c : digest) sum += c;
  return sum % kDigestStripes;
}

std::atomic<std::uint64_t> g_discard_counter{0};

struct DirEntry {
  std::string name;
  std::filesystem::path path;
};

// Every entry of `dir` with its path.
IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir) {
  auto names = DIDIZ_TRY(fs::list_directory(dir));
  std::vector<DirEntry> out;
  out.reserve(names.size());
  for (auto& name : names) {
    auto path = dir / name;
    out.push_back({std::move(name), std::move(path)});
  }
  return out;
}

bool is_real_dir(const std::filesystem::path& p) {
  auto st = fs::lstat_path(p);
  return st && S_ISDIR(st->st_mode);
}

// Fan-out directories of one level whose key is not below the cursor's prefix of
// the same length, ascending.
IoResult<std::vector<DirEntry>> list_fanout_level(const std::filesystem::path& dir, std::string_view key_prefix,
                                                  const std::optional<std::string>& cursor) {
  auto entries = DIDIZ_TRY(list_dir(dir));
  std::vector<DirEntry> kept;
  for (auto& e : entries) {
    if (!is_real_dir(e.path)) continue;
    std::string key = std::string(key_prefix) + e.name;
    if (cursor && key < std::string_view(*cursor).substr(0, key.size())) continue;
    kept.push_back({std::move(key), std::move(e.path)});
  }
  std::sort(kept.begin(), kept.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return kept;
}

void real_sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

BlobError io_at(IoError e) { return BlobError::io(std::move(e)); }

}  // namespace

FileBlobStore::FileBlobStore(std::filesystem::path root)
    : root_(std::move(root)),
      worker_("private blob worker", kBlobWorkerPermits),
      registry_(StagePathRegistry::create()) {}

std::filesystem::path FileBlobStore::fanout_dir(std::string_view digest) const {
  return root_ / kShaDir / std::string(digest.substr(0, 2)) / std::string(digest.substr(2, 2));
}

std::filesystem::path FileBlobStore::blob_path(std::string_view digest) const {
  return fanout_dir(digest) / std::string(digest);
}

std::optional<std::string> blob_digest_from_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto base = root / kShaDir;
  auto it = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;
    while (it != path.end() && it->empty()) ++it;
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  std::vector<std::string> rest;
  for (; it != path.end(); ++it) {
    if (it->empty()) continue;
    std::string part = it->string();
    if (part == "." || part == ".." || part == "/") return std::nullopt;
    rest.push_back(std::move(part));
  }
  if (rest.size() != 3) return std::nullopt;
  const std::string& name = rest[2];
  if (name.size() != 64 || !core::text::is_lowercase_hex(name)) return std::nullopt;
  if (rest[0] != name.substr(0, 2) || rest[1] != name.substr(2, 2)) return std::nullopt;
  return name;
}

IoResult<std::string> sha256_file_hex(int fd) {
  auto buf = std::make_unique_for_overwrite<char[]>(kHashPiece);
  core::crypto::Hasher sha(core::crypto::HashAlgorithm::kSha256);
  for (;;) {
    auto n = DIDIZ_TRY(fs::read_some(fd, std::span<char>(buf.get(), kHashPiece)));
    if (n == 0) break;
    sha.update(std::string_view(buf.get(), n));
  }
  return sha.finish_hex();
}

IoResult<std::filesystem::path> parent_directory_to_flush(const std::filesystem::path& path) {
  if (path.empty() || path == path.root_path()) {
    return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, fmt::format("{} has no parent directory to flush", path.string())));
  }
  // A single relative name ("blobs" under a relative data directory) lives in
  // the current directory.
  auto parent = path.parent_path();
  if (parent.empty()) return std::filesystem::path(".");
  return parent;
}

IoStatus create_dir_all_flushed(const std::filesystem::path& dir) {
  // Levels that do not exist yet, deepest first.
  std::vector<std::filesystem::path> missing;
  for (auto level = dir; !level.empty() && !fs::stat_path(level); level = level.parent_path()) {
    missing.push_back(level);
    if (level.parent_path() == level) break;
  }
  if (auto made = fs::create_directories(dir); !made) return std::unexpected(std::move(made.error()).with_path(dir));
  // Outermost first, so each new name is durable before the one inside it.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto parent = DIDIZ_TRY(parent_directory_to_flush(*it));
    if (auto st = fs::sync_directory(parent); !st) return st;
  }
  return {};
}

IoStatus flush_directory_tree(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> stack{dir};
  while (!stack.empty()) {
    auto cur = std::move(stack.back());
    stack.pop_back();
    auto entries = DIDIZ_TRY(list_dir(cur));
    for (auto& e : entries) {
      if (is_real_dir(e.path)) stack.push_back(std::move(e.path));
    }
    if (auto st = fs::sync_directory(cur); !st) return st;
  }
  return {};
}

IoStatus sync_renamed(const std::filesystem::path& target) {
  auto parent = DIDIZ_TRY(parent_directory_to_flush(target));
  // The data was synced before the rename; syncing the file again is cheap and
  // covers metadata the rename touched. Then the directory entry itself.
  auto fd = fs::open_read(target);
  if (!fd) return std::unexpected(std::move(fd.error()).with_path(target));
  if (auto st = fs::sync_file(fd->get()); !st) return st;
  return fs::sync_directory(parent);
}

IoStatus retry_while_permission_denied(const std::function<IoStatus()>& attempt,
                                       const std::function<void(std::chrono::milliseconds)>& sleep) {
  std::chrono::milliseconds pause{1};
  for (;;) {
    IoStatus r = attempt();
    if (r || r.error().kind() != IoErrorKind::PermissionDenied || pause >= std::chrono::milliseconds(64)) return r;
    sleep(pause);
    pause *= 2;
  }
}

IoStatus discard_stage(TempPath stage) {
  const auto& path = stage.path();
  auto name = fmt::format("{}.discard-{}-{}", path.filename().string(), ::getpid(),
                          g_discard_counter.fetch_add(1, std::memory_order_relaxed));
  auto aside = path.parent_path() / name;
  if (auto moved = fs::rename_replace(path, aside); !moved) {
    auto gone = fs::remove_file(path);
    stage.release();
    if (!gone && gone.error().kind() != IoErrorKind::NotFound) {
      return std::unexpected(std::move(gone.error()).with_path(path));
    }
    return {};
  }
  stage.release();
  auto gone = retry_while_permission_denied(
      [&]() -> IoStatus {
        auto r = fs::remove_file(aside);
        if (!r && r.error().kind() == IoErrorKind::NotFound) return {};
        return r;
      },
      real_sleep);
  if (!gone) return std::unexpected(std::move(gone.error()).with_path(aside));
  return {};
}

BlobResult<std::optional<BlobStat>> FileBlobStore::stat_blob(std::string_view digest) const {
  auto st = fs::stat_path(blob_path(digest));
  if (!st) {
    if (st.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return blob_fail(io_at(std::move(st.error())));
  }
  if (!S_ISREG(st->st_mode)) return std::nullopt;
  // A link at the blob path is not a blob even when it leads to a file.
  auto lst = fs::lstat_path(blob_path(digest));
  if (lst && S_ISLNK(lst->st_mode)) return std::nullopt;
  auto mtime = fs::modified_time(*st);
  return BlobStat{static_cast<std::uint64_t>(st->st_size), mtime};
}

BlobResult<bool> FileBlobStore::verify_blob(std::string_view digest) const {
  auto fd = fs::open_read(blob_path(digest));
  if (!fd) return blob_fail(BlobError::from_io_error(std::move(fd.error()), digest));
  return DIDIZ_TRY(sha256_file_hex(fd->get())) == digest;
}

BlobResult<bool> FileBlobStore::remove_blob(std::string_view digest) const {
  auto path = blob_path(digest);
  if (auto gone = fs::remove_file(path); !gone) {
    if (gone.error().kind() == IoErrorKind::NotFound) return false;
    return blob_fail(io_at(std::move(gone.error()).with_path(path)));
  }
  auto sha_dir = root_ / kShaDir;
  for (auto dir = path.parent_path(); !dir.empty() && dir != sha_dir; dir = dir.parent_path()) {
    if (::rmdir(dir.c_str()) != 0) break;  // not empty, or in use: stop quietly
  }
  return true;
}

BlobResult<std::filesystem::path> FileBlobStore::prepare_blob_path(std::string_view digest) const {
  auto dir = fanout_dir(digest);
  DIDIZ_TRY_VOID(create_dir_all_flushed(dir));
  return dir / std::string(digest);
}

BlobResult<CommittedBlob> FileBlobStore::commit(FinishedStage stage) const {
  auto target = prepare_blob_path(stage.digest);
  if (!target) return blob_fail(std::move(target.error()));  // the stage's guard deletes it
  if (auto moved = move_into_place(*target, std::move(stage.path), stage.digest, stage.size); !moved) {
    return blob_fail(std::move(moved.error()));
  }
  return CommittedBlob::filesystem(std::move(stage.digest), stage.size);
}

BlobStatus FileBlobStore::move_into_place(const std::filesystem::path& target, TempPath local, std::string_view digest,
                                          std::uint64_t size) const {
  // The common case: the name is free, one rename without any lock.
  auto first = fs::rename_noreplace(local.path(), target);
  if (first) {
    local.release();
    DIDIZ_TRY_VOID(sync_renamed(target));
    return {};
  }
  // Another writer got there first (or the name is damaged): compare under the
  // digest's stripe so a concurrent commit of the same digest cannot interleave.
  std::lock_guard lock(digest_stripes()[stripe_of(digest)]);
  auto existing = fs::open_read(target);
  if (!existing) return blob_fail(io_at(std::move(existing.error()).with_path(target)));
  auto st = fs::stat_fd(existing->get());
  if (!st) return blob_fail(io_at(std::move(st.error()).with_path(target)));
  bool intact = false;
  if (static_cast<std::uint64_t>(st->st_size) == size) {
    auto hex = sha256_file_hex(existing->get());
    if (!hex) return blob_fail(io_at(std::move(hex.error()).with_path(target)));
    intact = *hex == digest;
  }
  existing->reset();
  if (intact) {
    DIDIZ_TRY_VOID(discard_stage(std::move(local)));
    DIDIZ_TRY_VOID(sync_renamed(target));
    return {};
  }
  if (auto replaced = fs::rename_replace(local.path(), target); !replaced) {
    return blob_fail(io_at(std::move(replaced.error()).with_path(target)));
  }
  local.release();
  DIDIZ_TRY_VOID(sync_renamed(target));
  return {};
}

BlobResult<BlobListPage> FileBlobStore::scan_blobs(const std::optional<std::string>& cursor, std::size_t limit) const {
  BlobListPage page;
  auto sha_dir = root_ / kShaDir;
  if (!fs::stat_path(sha_dir)) return page;
  const auto level1 = DIDIZ_TRY(list_fanout_level(sha_dir, "", cursor));
  for (const auto& l1 : level1) {
    const auto level2 = DIDIZ_TRY(list_fanout_level(l1.path, l1.name, cursor));
    for (const auto& l2 : level2) {
      auto files = DIDIZ_TRY(list_dir(l2.path));
      std::vector<DirEntry> kept;
      for (auto& f : files) {
        if (cursor && !(f.name > *cursor)) continue;
        kept.push_back(std::move(f));
      }
      std::sort(kept.begin(), kept.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
      for (const auto& f : kept) {
        auto digest = blob_digest_from_path(root_, f.path);
        if (!digest) continue;
        if (page.digests.size() >= limit) {
          page.next_cursor = page.digests.empty() ? std::nullopt : std::optional(page.digests.back());
          return page;
        }
        page.digests.push_back(std::move(*digest));
      }
    }
  }
  return page;
}

BlobResult<std::filesystem::path> FileBlobStore::upload_path(std::string_view upload_id) const {
  if (auto ok = core::text::validate_path_segment("upload id", upload_id); !ok) {
    return blob_fail(BlobError::io(IoError::custom(IoErrorKind::InvalidInput, ok.error().message())));
  }
  return uploads_dir() / std::string(upload_id);
}

BlobStatus FileBlobStore::remove_upload(std::string_view upload_id) const {
  auto path = upload_path(upload_id);
  if (!path) return blob_fail(std::move(path.error()));
  if (auto gone = fs::remove_file(*path); !gone && gone.error().kind() != IoErrorKind::NotFound) {
    return blob_fail(io_at(std::move(gone.error()).with_path(*path)));
  }
  return {};
}

BlobStatus FileBlobStore::check_health() const {
  // Never creates the root: a root that vanished (an unmounted volume) must
  // answer unhealthy rather than be silently replaced by an empty directory.
  {
    DIR* d = ::opendir(root_.c_str());
    if (d == nullptr) return blob_fail(io_at(IoError::from_errno(errno).with_path(root_)));
    ::closedir(d);
  }
  DIDIZ_TRY_VOID(purge_stale_leases(leases_dir()));
  return {};
}

}  // namespace didiz::storage::blob
