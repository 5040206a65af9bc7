#include "storage/meta/content/operation_outcome.hpp"

#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<OperationOutcomeState>) {
  return codec::unit_enum<OperationOutcomeState>("OperationOutcomeState", "pending", "published", "failed");
}
constexpr auto describe(codec::Tag<OperationOutcomeRecord>) {
  using R = OperationOutcomeRecord;
  return codec::record<R>("OperationOutcomeRecord", codec::field("state", &R::state),
                          codec::field("response", &R::response), codec::field("expiry_unix", &R::expiry_unix),
                          codec::field("updated_at_unix", &R::updated_at_unix));
}

std::string OperationOutcomeRecord::to_json() const { return codec::write_json(*this); }
MetaResult<OperationOutcomeRecord> OperationOutcomeRecord::from_json(std::string_view bytes) {
  return decode_stored<OperationOutcomeRecord>(bytes);
}

std::string OperationOutcomeError::text() const {
  switch (kind_) {
    case Kind::Meta: return meta_->text();
    case Kind::NeverAdmitted: return "operation " + key_ + " was never admitted";
    case Kind::AlreadyFinalized: return "operation " + key_ + " is already finalized";
  }
  return {};
}

core::Error OperationOutcomeError::to_error() const {
  switch (kind_) {
    case Kind::Meta: return meta_->to_error();
    case Kind::NeverAdmitted: return core::Error(text(), "operation_outcome.never_admitted");
    case Kind::AlreadyFinalized: return core::Error(text(), "operation_outcome.already_finalized");
  }
  return core::Error(text());
}

std::optional<OperationOutcomeKey> operation_outcome_key(std::string_view repository, std::string_view principal,
                                                         std::string_view operation) {
  for (auto part : {repository, principal, operation}) {
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
  }
  std::string key(repository);
  key.push_back('\0');
  key += principal;
  key.push_back('\0');
  key += operation;
  return OperationOutcomeKey(std::move(key));
}

namespace {

MetaResult<std::optional<OperationOutcomeRecord>> read_row(const Table& table, std::string_view key) {
  auto row = DIDIZ_TRY(table.get(key));
  if (!row) return std::optional<OperationOutcomeRecord>{};
  return std::optional<OperationOutcomeRecord>(DIDIZ_TRY(OperationOutcomeRecord::from_json(*row)));
}

// Replaces the response of a pending outcome, with the given final state.
OutcomeResult<void> finalize_in(WriteTransaction& txn, const OperationOutcomeKey& key, OperationOutcomeState state,
                                const std::vector<std::uint8_t>& response, std::int64_t now) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kOperationOutcome));
  auto stored = DIDIZ_TRY(read_row(table, key.bytes()));
  if (!stored) return std::unexpected(OperationOutcomeError::never_admitted(std::string(key.bytes())));
  if (stored->state != OperationOutcomeState::Pending) {
    return std::unexpected(OperationOutcomeError::already_finalized(std::string(key.bytes())));
  }
  const OperationOutcomeRecord updated{state, response, stored->expiry_unix, now};
  DIDIZ_TRY_VOID(table.insert(key.bytes(), updated.to_json()));
  return {};
}

bool expired(const OperationOutcomeRecord& record, std::int64_t now) {
  return record.expiry_unix && *record.expiry_unix <= now;
}

}  // namespace

MetaResult<std::optional<OperationOutcomeRecord>> claim_operation_outcome(const MetaStore& store,
                                                                          const OperationOutcomeKey& key,
                                                                          std::int64_t expiry_unix,
                                                                          std::int64_t now) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kOperationOutcome));
  auto stored = DIDIZ_TRY(read_row(table, key.bytes()));
  if (stored) return stored;
  const OperationOutcomeRecord claim{OperationOutcomeState::Pending, {}, expiry_unix, now};
  DIDIZ_TRY_VOID(table.insert(key.bytes(), claim.to_json()));
  DIDIZ_TRY_VOID(txn.commit());
  return std::optional<OperationOutcomeRecord>{};
}

OutcomeResult<void> settle_operation_outcome(const MetaStore& store, const OperationOutcomeKey& key, bool failed,
                                             const std::vector<std::uint8_t>& response, std::int64_t now) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  const auto state = failed ? OperationOutcomeState::Failed : OperationOutcomeState::Published;
  DIDIZ_TRY_VOID(finalize_in(txn, key, state, response, now));
  DIDIZ_TRY_VOID(txn.commit());
  return {};
}

OutcomeResult<void> record_operation_outcome_in_txn(WriteTransaction& txn, const OperationOutcomeKey& key,
                                                    const std::vector<std::uint8_t>& response, std::int64_t now) {
  return finalize_in(txn, key, OperationOutcomeState::Pending, response, now);
}

MetaResult<std::optional<OperationOutcomeRecord>> read_operation_outcome(const MetaStore& store,
                                                                         const OperationOutcomeKey& key) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kOperationOutcome));
  if (!table) return std::optional<OperationOutcomeRecord>{};
  return read_row(*table, key.bytes());
}

MetaResult<std::optional<OperationOutcomeOverview>> operation_outcome_overview(
    const MetaStore& store, const std::optional<std::string>& cursor, std::size_t limit) {
  if (limit == 0 || limit > 100) return std::optional<OperationOutcomeOverview>{};
  const std::int64_t now = store.now();
  auto txn = DIDIZ_TRY(store.begin_read());
  OperationOutcomeOverview overview;
  auto table = DIDIZ_TRY(txn.open_table(tables::kOperationOutcome));
  if (!table) return std::optional<OperationOutcomeOverview>(std::move(overview));
  std::optional<MetaError> failure;
  auto counted = table->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto record = OperationOutcomeRecord::from_json(v);
    if (!record) {
      failure = record.error();
      return false;
    }
    switch (record->state) {
      case OperationOutcomeState::Published: ++overview.published; break;
      case OperationOutcomeState::Failed: ++overview.failed; break;
      case OperationOutcomeState::Pending: ++(expired(*record, now) ? overview.expired : overview.pending); break;
    }
    const bool after_cursor = !cursor || k > std::string_view(*cursor);
    if (after_cursor && !overview.next_cursor) {
      if (overview.entries.size() == limit) {
        overview.next_cursor = overview.entries.back().key;
      } else {
        auto status = static_cast<OperationOutcomeStatus>(record->state);
        if (record->state == OperationOutcomeState::Pending && expired(*record, now)) {
          status = OperationOutcomeStatus::Expired;
        }
        overview.entries.push_back({std::string(k), status, record->expiry_unix, record->updated_at_unix});
      }
    }
    return true;
  });
  if (!counted) return std::unexpected(counted.error());
  if (failure) return std::unexpected(*failure);
  return std::optional<OperationOutcomeOverview>(std::move(overview));
}

MetaResult<std::size_t> sweep_expired_operation_outcomes(const MetaStore& store, std::int64_t now,
                                                         std::size_t limit) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kOperationOutcome));
  std::vector<std::string> keys;
  std::optional<MetaError> failure;
  if (limit > 0) {
    auto walked = table.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
      auto record = OperationOutcomeRecord::from_json(v);
      if (!record) {
        failure = record.error();
        return false;
      }
      if (expired(*record, now)) keys.emplace_back(k);
      return keys.size() < limit;
    });
    if (!walked) return std::unexpected(walked.error());
    if (failure) return std::unexpected(*failure);
  }
  for (const auto& key : keys) {
    DIDIZ_TRY_VOID(table.remove(key));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return keys.size();
}

}  // namespace didiz::storage::meta::content
