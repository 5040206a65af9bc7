#include "driver/jobs/job_run_recorder.hpp"

#include "core/try.hpp"

namespace didiz::driver::jobs {

namespace meta = storage::meta;

std::expected<std::string, meta::JobRunRecordError> JobRunRecorder::begin(
    std::string_view durable_kind, std::string_view scope, const std::optional<std::string>& repository,
    std::int64_t started_at_unix) const {
  // The length checks come before the store's mode, so an over-long scope is
  // reported as such on a replica too.
  if (scope.size() > meta::kMaxJobScopeBytes)
    return std::unexpected(meta::JobRunRecordError{meta::JobRunRecordError::Kind::ScopeTooLong, {}});
  if (repository && repository->size() > meta::kMaxJobScopeBytes)
    return std::unexpected(meta::JobRunRecordError{meta::JobRunRecordError::Kind::RepositoryTooLong, {}});
  if (store_.read_only())
    return std::unexpected(meta::JobRunRecordError{meta::JobRunRecordError::Kind::Store, meta::MetaError::read_only()});
  return meta::start_job_run(store_, durable_kind, scope, repository, started_at_unix);
}

meta::MetaResult<JobRunFinish> JobRunRecorder::finish(std::string_view id, const meta::JobRunOutcome& outcome) const {
  if (store_.read_only()) return std::unexpected(meta::MetaError::read_only());
  const auto closed = DIDIZ_TRY(meta::close_job_run(store_, id, outcome));
  switch (closed) {
    case meta::JobRunClose::kFinished:
      return JobRunFinish::Finished;
    case meta::JobRunClose::kAlreadyFinished:
      return JobRunFinish::AlreadyFinished;
    case meta::JobRunClose::kMissing:
      break;
  }
  return JobRunFinish::Missing;
}

}  // namespace didiz::driver::jobs
