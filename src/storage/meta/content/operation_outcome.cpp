#include "storage/meta/content/operation_outcome.hpp"

#include "core/try.hpp"
#include "storage/meta/content/ledger_scan.hpp"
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

MetaResult<std::uint64_t> reap_expired_operation_outcomes(const MetaStore& store, std::int64_t now,
                                                          std::size_t limit) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kOperationOutcome));
  auto selected = DIDIZ_TRY(select_ledger_rows<OperationOutcomeRecord>(
      table, limit, [now](const OperationOutcomeRecord& record) { return expired(record, now); }));
  for (const auto& [key, record] : selected) {
    DIDIZ_TRY_VOID(table.remove(key));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return selected.size();
}

}  // namespace didiz::storage::meta::content
