#pragma once
// Job run records: one per run of a job, opened when the scheduler admits the
// run and closed once when it ends (or at the next start when a restart cut it
// off). Ids are "jr_" and a 16-digit hex serial from the `serial` row "job_run",
// so key order is start order and ids are never reused.
//
// Thread-safety: every operation runs in write or read transactions of its own;
// recovery and pruning work in batches of 128 so other writers are not held up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/describe.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

enum class JobRunState : std::uint8_t { kRunning, kSucceeded, kFailed, kCancelled };
constexpr auto describe(core::codec::Tag<JobRunState>) {
  return core::codec::unit_enum<JobRunState>("JobRunState", "running", "succeeded", "failed", "cancelled");
}

struct JobRunRecord {
  std::string id;
  std::string kind;
  std::string scope;
  std::optional<std::string> repository;
  JobRunState state = JobRunState::kRunning;
  std::int64_t started_at_unix = 0;
  std::optional<std::int64_t> finished_at_unix;
  std::uint64_t items_processed = 0;
  std::uint64_t items_changed = 0;
  std::uint64_t quota_released = 0;
  std::uint64_t quota_remaining = 0;
  std::optional<std::string> error;

  friend bool operator==(const JobRunRecord&, const JobRunRecord&) = default;
  std::string to_json() const;
  static MetaResult<JobRunRecord> from_json(std::string_view bytes);
};

struct JobRunOutcome {
  JobRunState state = JobRunState::kSucceeded;
  std::int64_t finished_at_unix = 0;
  std::uint64_t items_processed = 0;
  std::uint64_t items_changed = 0;
  std::uint64_t quota_released = 0;
  std::uint64_t quota_remaining = 0;
  std::optional<std::string> error;
};

inline constexpr std::size_t kMaxJobScopeBytes = 512;
inline constexpr std::size_t kMaxJobErrorBytes = 2048;
inline constexpr std::size_t kJobRunBatch = 128;
inline constexpr std::string_view kInterruptedJobError = "node restarted before the job finished";

std::string job_run_id(std::uint64_t serial);
// At most 2048 bytes, cut on a character boundary.
std::string truncate_job_error(std::string_view text);

// "scope exceeds 512 bytes", "repository exceeds 512 bytes", or the store's text.
struct JobRunRecordError {
  enum class Kind { Store, ScopeTooLong, RepositoryTooLong };
  Kind kind = Kind::Store;
  std::optional<MetaError> store;
  std::string text() const;
};
// "limit must be between 1 and 100", "invalid job run cursor", or the store's text.
struct JobRunCursorError {
  enum class Kind { Store, InvalidLimit, InvalidCursor };
  Kind kind = Kind::Store;
  std::optional<MetaError> store;
  std::string text() const;
};

std::expected<std::string, JobRunRecordError> start_job_run(const MetaStore& store, std::string_view kind,
                                                            std::string_view scope,
                                                            const std::optional<std::string>& repository,
                                                            std::int64_t started_at);
// The closed record (unchanged when it was closed already); none for an unknown id.
MetaResult<std::optional<JobRunRecord>> finish_job_run(const MetaStore& store, std::string_view id,
                                                       const JobRunOutcome& outcome);
// How closing a run ended: closed now, found closed already, or not found.
enum class JobRunClose : std::uint8_t { kFinished, kAlreadyFinished, kMissing };
MetaResult<JobRunClose> close_job_run(const MetaStore& store, std::string_view id, const JobRunOutcome& outcome);
MetaResult<std::optional<JobRunRecord>> read_job_run(const MetaStore& store, std::string_view id);
// Closes every run left running as failed; answers how many.
MetaResult<std::uint64_t> recover_interrupted_job_runs(const MetaStore& store, std::int64_t now);
// One pruning pass in one write transaction: while more than `keep` rows
// exist, deletes up to 128 of the oldest finished runs (never a running one:
// its live history would be lost; the walk passes over it). Answers how many
// it deleted; 0 means nothing is left to do. Refused on a read-only store; a
// row that does not decode fails the pass.
MetaResult<std::uint64_t> prune_job_runs_pass(const MetaStore& store, std::uint64_t keep);
// Passes until one deletes nothing; stops between passes once `cancelled`
// says so. Answers how many were deleted.
MetaResult<std::uint64_t> prune_job_runs(const MetaStore& store, std::uint64_t keep,
                                         const std::function<bool()>& cancelled);

struct JobRunPage {
  std::vector<JobRunRecord> runs;       // newest first
  std::optional<std::string> next_cursor;  // the id of the last run, when older ones follow
};
std::expected<JobRunPage, JobRunCursorError> list_job_runs(const MetaStore& store,
                                                          const std::optional<std::string>& cursor,
                                                          std::size_t limit);

}  // namespace didiz::storage::meta
