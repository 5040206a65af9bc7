#include "storage/meta/records/job_run.hpp"

#include <fmt/format.h>

#include "core/codec/codec.hpp"
#include "core/text/hex.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<JobRunRecord>) {
  using R = JobRunRecord;
  return codec::record<R>("JobRunRecord", codec::field("id", &R::id), codec::field("kind", &R::kind),
                          codec::field("scope", &R::scope), codec::field("repository", &R::repository),
                          codec::field("state", &R::state), codec::field("started_at_unix", &R::started_at_unix),
                          codec::field("finished_at_unix", &R::finished_at_unix),
                          codec::field("items_processed", &R::items_processed),
                          codec::field("items_changed", &R::items_changed),
                          codec::field("quota_released", &R::quota_released).defaulted(),
                          codec::field("quota_remaining", &R::quota_remaining).defaulted(),
                          codec::field("error", &R::error));
}

namespace {

constexpr std::string_view kCounterKey = "job_run";

// Applies `change` to up to one batch of records picked by `pick`, in key order.
MetaResult<std::size_t> rewrite_batch(const MetaStore& store, const std::function<bool(const JobRunRecord&)>& pick,
                                      const std::function<void(JobRunRecord&)>& change) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kJobRun));
  std::vector<JobRunRecord> picked;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table.range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view v) {
    auto r = JobRunRecord::from_json(v);
    if (!r) {
      failure = r.error();
      return false;
    }
    if (pick(*r)) picked.push_back(std::move(*r));
    return picked.size() < kJobRunBatch;
  }));
  if (failure) return std::unexpected(*failure);
  for (auto& r : picked) {
    change(r);
    DIDIZ_TRY_VOID(table.insert(r.id, r.to_json()));
  }
  if (!picked.empty()) {
    DIDIZ_TRY_VOID(txn.commit());
  }
  return picked.size();
}

bool is_job_run_id(std::string_view id) {
  return id.size() == 19 && id.starts_with("jr_") && core::text::is_lowercase_hex(id.substr(3));
}

}  // namespace

std::string JobRunRecord::to_json() const { return codec::write_json(*this); }
MetaResult<JobRunRecord> JobRunRecord::from_json(std::string_view bytes) {
  return content::decode_stored<JobRunRecord>(bytes);
}

std::string job_run_id(std::uint64_t serial) { return fmt::format("jr_{:016x}", serial); }

std::string truncate_job_error(std::string_view text) {
  if (text.size() <= kMaxJobErrorBytes) return std::string(text);
  std::size_t end = kMaxJobErrorBytes;
  // Back off continuation bytes so the cut falls on a character boundary.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string JobRunRecordError::text() const {
  switch (kind) {
    case Kind::Store: return store->text();
    case Kind::ScopeTooLong: return fmt::format("scope exceeds {} bytes", kMaxJobScopeBytes);
    case Kind::RepositoryTooLong: return fmt::format("repository exceeds {} bytes", kMaxJobScopeBytes);
  }
  return {};
}

std::string JobRunCursorError::text() const {
  switch (kind) {
    case Kind::Store: return store->text();
    case Kind::InvalidLimit: return "limit must be between 1 and 100";
    case Kind::InvalidCursor: return "invalid job run cursor";
  }
  return {};
}

std::expected<std::string, JobRunRecordError> start_job_run(const MetaStore& store, std::string_view kind,
                                                            std::string_view scope,
                                                            const std::optional<std::string>& repository,
                                                            std::int64_t started_at) {
  using E = JobRunRecordError;
  if (scope.size() > kMaxJobScopeBytes) return std::unexpected(E{E::Kind::ScopeTooLong, {}});
  if (repository && repository->size() > kMaxJobScopeBytes) return std::unexpected(E{E::Kind::RepositoryTooLong, {}});
  auto fail = [](MetaError e) { return std::unexpected(E{E::Kind::Store, std::move(e)}); };
  auto txn = store.begin_write();
  if (!txn) return fail(txn.error());
  auto serial = txn->open_write_table(tables::kSerial);
  if (!serial) return fail(serial.error());
  auto stored = serial->get_u64(kCounterKey);
  if (!stored) return fail(stored.error());
  if (stored->value_or(0) == UINT64_MAX) return fail(MetaError::storage("job run serial exhausted"));
  const std::uint64_t next = stored->value_or(0) + 1;
  if (auto s = serial->insert(kCounterKey, encode_u64(next)); !s) return fail(s.error());
  JobRunRecord record{job_run_id(next), std::string(kind), std::string(scope), repository, JobRunState::kRunning,
                      started_at, std::nullopt, 0, 0, 0, 0, std::nullopt};
  auto runs = txn->open_write_table(tables::kJobRun);
  if (!runs) return fail(runs.error());
  if (auto s = runs->insert(record.id, record.to_json()); !s) return fail(s.error());
  if (auto s = txn->commit(); !s) return fail(s.error());
  return record.id;
}

namespace {
// Closes the running record `id`; `how` tells whether it was closed now.
MetaResult<std::optional<JobRunRecord>> close_running(const MetaStore& store, std::string_view id,
                                                      const JobRunOutcome& outcome, JobRunClose& how) {
  how = JobRunClose::kMissing;
  auto txn = DIDIZ_TRY(store.begin_write());
  auto runs = DIDIZ_TRY(txn.open_write_table(tables::kJobRun));
  auto row = DIDIZ_TRY(runs.get(id));
  if (!row) return std::optional<JobRunRecord>{};
  auto record = DIDIZ_TRY(JobRunRecord::from_json(*row));
  how = JobRunClose::kAlreadyFinished;
  if (record.state != JobRunState::kRunning) return std::optional<JobRunRecord>(std::move(record));
  how = JobRunClose::kFinished;
  record.state = outcome.state;
  record.finished_at_unix = outcome.finished_at_unix;
  record.items_processed = outcome.items_processed;
  record.items_changed = outcome.items_changed;
  record.quota_released = outcome.quota_released;
  record.quota_remaining = outcome.quota_remaining;
  record.error = outcome.error ? std::optional<std::string>(truncate_job_error(*outcome.error)) : std::nullopt;
  DIDIZ_TRY_VOID(runs.insert(id, record.to_json()));
  DIDIZ_TRY_VOID(txn.commit());
  return std::optional<JobRunRecord>(std::move(record));
}
}  // namespace

MetaResult<std::optional<JobRunRecord>> finish_job_run(const MetaStore& store, std::string_view id,
                                                       const JobRunOutcome& outcome) {
  JobRunClose how{};
  return close_running(store, id, outcome, how);
}

MetaResult<JobRunClose> close_job_run(const MetaStore& store, std::string_view id, const JobRunOutcome& outcome) {
  JobRunClose how{};
  DIDIZ_TRY_VOID(close_running(store, id, outcome, how));
  return how;
}

MetaResult<std::optional<JobRunRecord>> read_job_run(const MetaStore& store, std::string_view id) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto runs = DIDIZ_TRY(txn.open_table(tables::kJobRun));
  if (!runs) return std::optional<JobRunRecord>{};
  auto row = DIDIZ_TRY(runs->get(id));
  if (!row) return std::optional<JobRunRecord>{};
  auto record = DIDIZ_TRY(JobRunRecord::from_json(*row));
  return std::optional<JobRunRecord>(std::move(record));
}

MetaResult<std::uint64_t> recover_interrupted_job_runs(const MetaStore& store, std::int64_t now) {
  std::uint64_t total = 0;
  for (;;) {
    auto closed = DIDIZ_TRY(rewrite_batch(
        store, [](const JobRunRecord& r) { return r.state == JobRunState::kRunning; },
        [now](JobRunRecord& r) {
          r.state = JobRunState::kFailed;
          r.finished_at_unix = now;
          r.error = std::string(kInterruptedJobError);
        }));
    total += closed;
    if (closed < kJobRunBatch) return total;
  }
}

MetaResult<std::uint64_t> prune_job_runs_pass(const MetaStore& store, std::uint64_t keep) {
  if (store.read_only()) return std::unexpected(MetaError::read_only());
  auto txn = DIDIZ_TRY(store.begin_write());
  auto runs = DIDIZ_TRY(txn.open_write_table(tables::kJobRun));
  std::uint64_t len = 0;
  DIDIZ_TRY_VOID(runs.range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view) {
    ++len;
    return true;
  }));
  const std::uint64_t batch = std::min<std::uint64_t>(len > keep ? len - keep : 0, kJobRunBatch);
  std::vector<std::string> keys;
  std::optional<MetaError> bad_row;
  if (batch > 0) {
    DIDIZ_TRY_VOID(runs.range(std::nullopt, std::nullopt, false, [&](std::string_view key, std::string_view value) {
      auto record = JobRunRecord::from_json(value);
      if (!record) {
        bad_row = record.error();
        return false;
      }
      if (record->state != JobRunState::kRunning) keys.emplace_back(key);
      return keys.size() < batch;
    }));
  }
  if (bad_row) return std::unexpected(std::move(*bad_row));
  for (const auto& key : keys) DIDIZ_TRY_VOID(runs.remove(key));
  DIDIZ_TRY_VOID(txn.commit());
  return keys.size();
}

MetaResult<std::uint64_t> prune_job_runs(const MetaStore& store, std::uint64_t keep,
                                         const std::function<bool()>& cancelled) {
  std::uint64_t total = 0;
  while (!cancelled || !cancelled()) {
    const std::uint64_t deleted = DIDIZ_TRY(prune_job_runs_pass(store, keep));
    if (deleted == 0) break;
    total += deleted;
  }
  return total;
}

std::expected<JobRunPage, JobRunCursorError> list_job_runs(const MetaStore& store,
                                                          const std::optional<std::string>& cursor,
                                                          std::size_t limit) {
  using E = JobRunCursorError;
  if (limit == 0 || limit > 100) return std::unexpected(E{E::Kind::InvalidLimit, {}});
  if (cursor && !is_job_run_id(*cursor)) return std::unexpected(E{E::Kind::InvalidCursor, {}});
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(E{E::Kind::Store, txn.error()});
  JobRunPage page;
  auto runs = txn->open_table(tables::kJobRun);
  if (!runs) return std::unexpected(E{E::Kind::Store, runs.error()});
  if (!*runs) return page;
  std::optional<Table::Bound> upper;
  if (cursor) upper = Table::Bound{*cursor, false};
  std::optional<MetaError> failure;
  auto walked = (*runs)->range(std::nullopt, upper, true, [&](std::string_view, std::string_view v) {
    auto r = JobRunRecord::from_json(v);
    if (!r) {
      failure = r.error();
      return false;
    }
    page.runs.push_back(std::move(*r));
    return page.runs.size() <= limit;
  });
  if (!walked) return std::unexpected(E{E::Kind::Store, walked.error()});
  if (failure) return std::unexpected(E{E::Kind::Store, *failure});
  if (page.runs.size() > limit) {
    page.runs.resize(limit);
    page.next_cursor = page.runs.back().id;
  }
  return page;
}

}  // namespace didiz::storage::meta
