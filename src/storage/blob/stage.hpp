#pragma once
// Stage files: the private local files blob bytes are streamed into, while
// their SHA-256 and size are computed, before a finished stage is committed
// under its digest. Nothing reaches its content-addressed name unfinished.
//
// - StagePathRegistry: per staging area, the stage paths this process is using;
//   the start-up sweep asks it before deleting anything.
// - StageWriter: one open stage behind a 1 MiB write buffer; destroying it
//   unfinished deletes the file and drops the registration.
// - FinishedStage: a flushed, synced, closed stage with its digest and size; its
//   file is deleted when it is destroyed unless a commit moved it away.
// - sweep_abandoned_stages: removes unregistered stages whose last write is at
//   least 24 hours old (stages of a process that died).
//
// Thread-safety: the registry may be used from any thread (its lock is held for
// one map update only); writers and finished stages have one owner at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/crypto/hasher.hpp"
#include "storage/blob/error.hpp"
#include "storage/blob/file_ops.hpp"
#include "storage/blob/temp_path.hpp"

namespace didiz::storage::blob {

inline constexpr std::size_t kStageBufferBytes = 1'048'576;
inline constexpr std::chrono::seconds kAbandonedStageAge{86'400};

class StagePathGuard;

class StagePathRegistry : public std::enable_shared_from_this<StagePathRegistry> {
 public:
  static std::shared_ptr<StagePathRegistry> create() {
    return std::shared_ptr<StagePathRegistry>(new StagePathRegistry);
  }

  // One more registration of `path`; the guard drops it.
  StagePathGuard register_path(const std::filesystem::path& path);
  // Whether at least one registration of `path` exists. Paths compare
  // component by component.
  bool is_owned(const std::filesystem::path& path) const;

 private:
  friend class StagePathGuard;
  StagePathRegistry() = default;
  void unregister(const std::filesystem::path& path);
  struct PathHash {
    std::size_t operator()(const std::filesystem::path& p) const { return std::filesystem::hash_value(p); }
  };
  mutable std::mutex mu_;
  std::unordered_map<std::filesystem::path, std::uint64_t, PathHash> owned_;
};

class StagePathGuard {
 public:
  StagePathGuard() = default;
  StagePathGuard(StagePathGuard&& o) noexcept = default;
  StagePathGuard& operator=(StagePathGuard&& o) noexcept;
  StagePathGuard(const StagePathGuard&) = delete;
  StagePathGuard& operator=(const StagePathGuard&) = delete;
  ~StagePathGuard() { reset(); }
  void reset();

 private:
  friend class StagePathRegistry;
  StagePathGuard(std::shared_ptr<StagePathRegistry> registry, std::filesystem::path path)
      : registry_(std::move(registry)), path_(std::move(path)) {}
  std::shared_ptr<StagePathRegistry> registry_;
  std::filesystem::path path_;
};

struct FinishedStage {
  StagePathGuard registration;  // declared first: dropped after the file is deleted
  TempPath path;
  std::string digest;  // 64 lowercase hexadecimal characters
  std::uint64_t size = 0;
};

class StageWriter {
 public:
  StageWriter(StageWriter&&) noexcept = default;
  StageWriter& operator=(StageWriter&&) noexcept = default;
  ~StageWriter() = default;  // members close the file, delete it, then unregister

  // Creates `dir` with its parents and a new stage file in it, registered in
  // `registry`. Fails with the I/O error of the step.
  static IoResult<StageWriter> create(const std::filesystem::path& dir,
                                      const std::shared_ptr<StagePathRegistry>& registry);

  // Appends `bytes` through the buffer. A failed write leaves digest and size as
  // they were.
  IoStatus write_chunk(std::string_view bytes);
  // Writes the buffered bytes to the file (no sync).
  IoStatus flush_buffer();
  // Flushes, syncs the data to stable storage, completes the digest and closes
  // the file. On failure the stage file is deleted.
  static IoResult<FinishedStage> finish(StageWriter writer);
  // Closes the file without syncing and hands over its path guard and
  // registration, for a caller that removes the stage itself.
  static std::pair<TempPath, StagePathGuard> close(StageWriter writer);

  const std::filesystem::path& path() const { return path_.path(); }
  std::uint64_t size() const { return size_; }

 private:
  StageWriter() = default;
  StagePathGuard registration_;
  TempPath path_;
  fs::UniqueFd file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffered_ = 0;
  core::crypto::Hasher sha_{core::crypto::HashAlgorithm::kSha256};
  std::uint64_t size_ = 0;
};

// Removes every unregistered stage below `root` whose last write lies at least
// kAbandonedStageAge before `now` (and not in the future). A stage that cannot
// be deleted is logged and kept. Answers the number removed.
// A failed walk is an Io error of the filesystem backend's delete operation.
BlobResult<std::uint64_t> sweep_abandoned_stages(const std::filesystem::path& root, const StagePathRegistry& registry,
                                                 std::chrono::system_clock::time_point now);

struct StageUsage {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
// Number and total size of stage files below `root` (the cache size report).
// Stage files are those whose name starts ".didiz-stage-" (links skipped); a
// failed walk is an Io error of the filesystem backend's list operation.
BlobResult<StageUsage> count_stage_files(const std::filesystem::path& root);

}  // namespace didiz::storage::blob
