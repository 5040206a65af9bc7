#pragma once
// JobRunRecorder: the durable job-run history as the scheduler writes it.
//
// begin() opens a `job_run` row in the running state and answers its id;
// finish() closes that row once and tells a row closed now apart from one
// that someone else closed first or that was deleted meanwhile.
//
// Both calls block (one write transaction each): call them on the blocking
// pool, never on an I/O thread.
//
// Thread-safety: a cheap copyable handle; calls may run on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/meta/records/job_run.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::jobs {

enum class JobRunFinish : std::uint8_t { Finished, AlreadyFinished, Missing };

class JobRunRecorder {
 public:
  explicit JobRunRecorder(storage::meta::MetaStore store) : store_(std::move(store)) {}

  // The new run id ("jr_" and 16 hex digits), or "scope exceeds 512 bytes",
  // "repository exceeds 512 bytes", "metadata store is read-only", or the
  // store's error.
  std::expected<std::string, storage::meta::JobRunRecordError> begin(std::string_view durable_kind,
                                                                     std::string_view scope,
                                                                     const std::optional<std::string>& repository,
                                                                     std::int64_t started_at_unix) const;
  // Closes the running row `id` with `outcome`.
  storage::meta::MetaResult<JobRunFinish> finish(std::string_view id,
                                                 const storage::meta::JobRunOutcome& outcome) const;

  const storage::meta::MetaStore& store() const { return store_; }

 private:
  storage::meta::MetaStore store_;
};

}  // namespace didiz::driver::jobs
