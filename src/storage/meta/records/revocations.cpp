#include "storage/meta/records/revocations.hpp"

#include "core/try.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

constexpr std::string_view kActiveCount = "active_count";
constexpr std::size_t kStatusPrefixSize = 7;  // "active" or "lifted", then NUL

DigestRevocationStatus status_of(const DigestRevocation& r) {
  return r.lifted ? DigestRevocationStatus::kLifted : DigestRevocationStatus::kActive;
}

std::string status_prefix(DigestRevocationStatus s) {
  std::string p = s == DigestRevocationStatus::kActive ? "active" : "lifted";
  p.push_back('\0');
  return p;
}

std::string index_key(DigestRevocationStatus s, std::string_view row_key) {
  return status_prefix(s) + std::string(row_key);
}

std::string row_key(std::string_view sha256) { return "sha256:" + std::string(sha256); }

MetaError precondition(std::string_view text) { return MetaError::driver_precondition(text); }

MetaResult<std::optional<DigestRevocation>> read_row(const Table& table, std::string_view key) {
  auto row = DIDIZ_TRY(table.get(key));
  if (!row) return std::optional<DigestRevocation>{};
  auto record = DIDIZ_TRY(DigestRevocation::from_json(*row));
  return std::optional<DigestRevocation>(std::move(record));
}

MetaResult<std::optional<DigestRevocation>> read_current(WriteTransaction& txn, std::string_view sha256) {
  auto rows = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocation));
  return read_row(rows, row_key(sha256));
}

// Writes the new state with its journal entry and commits.
MetaStatus store_change(WriteTransaction& txn, const DigestRevocation& record) {
  if (auto s = write_digest_revocation(txn, record); !s) return s;
  if (auto s = append_server_mutation_to_journal(txn, record); !s) return s;
  return txn.commit();
}

}  // namespace

MetaStatus write_digest_revocation(WriteTransaction& txn, const DigestRevocation& record) {
  if (auto s = record.validate(); !s) return s;
  const std::string key = row_key(record.sha256);
  auto rows = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocation));
  auto previous = DIDIZ_TRY(read_row(rows, key));
  if (auto s = rows.insert(key, record.to_json()); !s) return s;
  const auto now = status_of(record);
  if (previous && status_of(*previous) == now) return {};

  auto index = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocationByStatus));
  if (previous) {
    DIDIZ_TRY_VOID(index.remove(index_key(status_of(*previous), key)));
  }
  if (auto s = index.insert(index_key(now, key), ""); !s) return s;

  auto state = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocationState));
  auto count = DIDIZ_TRY(state.get_u64(kActiveCount));
  std::uint64_t active = count.value_or(0);
  if (now == DigestRevocationStatus::kActive) {
    if (active == UINT64_MAX) return std::unexpected(precondition("digest revocation active count overflow"));
    ++active;
  } else if (previous) {
    if (active == 0) return std::unexpected(precondition("digest revocation active count underflow"));
    --active;
  }
  return state.insert(kActiveCount, encode_u64(active));
}

MetaResult<std::optional<DigestRevocation>> read_digest_revocation(const MetaStore& store, std::string_view sha256) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDigestRevocation));
  if (!table) return std::optional<DigestRevocation>{};
  return read_row(*table, row_key(sha256));
}

MetaResult<DigestRevocationListOutcome> list_digest_revocations(const MetaStore& store,
                                                               const DigestRevocationQuery& query) {
  DigestRevocationListOutcome outcome;
  if (query.limit == 0 || query.limit > kMaxRevocationPage) {
    outcome.invalid_limit = true;
    return outcome;
  }
  auto txn = DIDIZ_TRY(store.begin_read());
  auto rows = DIDIZ_TRY(txn.open_table(tables::kDigestRevocation));
  if (!rows) return outcome;
  auto& out = outcome.page.revocations;
  std::optional<MetaError> failure;
  const std::size_t want = query.limit + 1;
  if (query.status) {
    auto index = DIDIZ_TRY(txn.open_table(tables::kDigestRevocationByStatus));
    if (!index) return std::unexpected(precondition("digest revocation index is incomplete"));
    const std::string prefix = status_prefix(*query.status);
    Table::Bound lower{prefix, true};
    if (query.cursor) lower = {prefix + row_key(*query.cursor), false};
    auto walked = index->range(lower, std::nullopt, false, [&](std::string_view k, std::string_view) {
      if (!k.starts_with(prefix)) return false;
      auto record = read_row(*rows, k.substr(kStatusPrefixSize));
      if (!record || !*record) {
        failure = record ? precondition("digest revocation index references a missing row") : record.error();
        return false;
      }
      out.push_back(std::move(**record));
      return out.size() < want;
    });
    if (!walked) return std::unexpected(walked.error());
  } else {
    std::optional<Table::Bound> lower;
    if (query.cursor) lower = Table::Bound{row_key(*query.cursor), false};
    DIDIZ_TRY_VOID(rows->range(lower, std::nullopt, false, [&](std::string_view, std::string_view v) {
      auto record = DigestRevocation::from_json(v);
      if (!record) {
        failure = record.error();
        return false;
      }
      out.push_back(std::move(*record));
      return out.size() < want;
    }));
  }
  if (failure) return std::unexpected(*failure);
  if (out.size() > query.limit) {
    out.resize(query.limit);
    outcome.page.next_cursor = row_key(out.back().sha256);
  }
  return outcome;
}

MetaResult<bool> has_active_digest_revocations(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto rows = DIDIZ_TRY(txn.open_table(tables::kDigestRevocation));
  auto state = DIDIZ_TRY(txn.open_table(tables::kDigestRevocationState));
  if (!rows && !state) return false;
  if (!rows || !state) return std::unexpected(precondition("digest revocation index is incomplete"));
  auto count = DIDIZ_TRY(state->get_u64(kActiveCount));
  return count.value_or(0) != 0;
}

std::string RevocationPutError::text() const {
  if (const auto* meta = std::get_if<MetaError>(&detail)) return meta->text();
  return std::string(kAlreadyRevokedText);
}

RevocationPutError didiz_convert_error(MetaError&& error, std::type_identity<RevocationPutError>) {
  return RevocationPutError{std::move(error)};
}

RevocationPutResult<DigestRevocationPutOutcome> put_digest_revocation(const MetaStore& store, std::string_view sha256,
                                                                      std::string_view reason, std::string_view actor,
                                                                      std::int64_t now) {
  DigestRevocation fresh{std::string(sha256), std::string(reason), std::string(actor), now, std::nullopt, 1};
  DIDIZ_TRY_VOID(fresh.validate());
  auto txn = DIDIZ_TRY(store.begin_write());
  auto current = DIDIZ_TRY(read_current(txn, sha256));
  using K = DigestRevocationPutOutcome::Kind;
  if (current && !current->lifted) {
    // The transaction is dropped unwritten either way.
    if (current->reason != reason) {
      return std::unexpected(RevocationPutError{RevocationPutError::AlreadyRevoked{std::move(*current)}});
    }
    return DigestRevocationPutOutcome{K::Unchanged, std::move(*current)};
  }
  K kind = K::Created;
  if (current) {
    kind = K::Reopened;
    fresh.revision = saturating_inc(current->revision);
  }
  DIDIZ_TRY_VOID(store_change(txn, fresh));
  return DigestRevocationPutOutcome{kind, std::move(fresh)};
}

MetaResult<DigestRevocationLiftOutcome> lift_digest_revocation(const MetaStore& store, std::string_view sha256,
                                                               std::string_view actor, std::int64_t now) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto current = DIDIZ_TRY(read_current(txn, sha256));
  using K = DigestRevocationLiftOutcome::Kind;
  if (!current) return DigestRevocationLiftOutcome{K::NotFound, std::nullopt};
  if (current->lifted) return DigestRevocationLiftOutcome{K::AlreadyLifted, std::move(current)};
  DigestRevocation lifted = std::move(*current);
  lifted.lifted = DigestRevocation::Lifted{std::string(actor), now};
  lifted.revision = saturating_inc(lifted.revision);
  DIDIZ_TRY_VOID(store_change(txn, lifted));
  return DigestRevocationLiftOutcome{K::Lifted, std::move(lifted)};
}

MetaStatus replace_digest_revocations(WriteTransaction& txn, const std::map<std::string, DigestRevocation>& all) {
  for (const auto& [key, record] : all) {
    if (auto s = record.validate(); !s) return s;
    if (key != row_key(record.sha256)) {
      return std::unexpected(precondition("digest revocation key " + key + " does not name its record"));
    }
  }
  for (const auto* def : {&tables::kDigestRevocation, &tables::kDigestRevocationByStatus,
                          &tables::kDigestRevocationState}) {
    DIDIZ_TRY_VOID(txn.delete_table(def->name));
  }
  auto rows = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocation));
  auto index = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocationByStatus));
  std::uint64_t active = 0;
  for (const auto& [key, record] : all) {
    if (auto s = rows.insert(key, record.to_json()); !s) return s;
    if (auto s = index.insert(index_key(status_of(record), key), ""); !s) return s;
    if (!record.lifted) ++active;
  }
  auto state = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocationState));
  return state.insert(kActiveCount, encode_u64(active));
}

MetaStatus repair_digest_revocation_index(WriteTransaction& txn) {
  auto rows = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocation));
  auto index = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocationByStatus));
  std::vector<std::pair<std::string, DigestRevocationStatus>> all;
  std::uint64_t active = 0;
  bool missing = false;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(rows.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto record = DigestRevocation::from_json(v);
    if (!record) {
      failure = record.error();
      return false;
    }
    const auto status = status_of(*record);
    if (status == DigestRevocationStatus::kActive) ++active;
    if (!missing) {
      auto entry = index.get(index_key(status, k));
      if (!entry) {
        failure = entry.error();
        return false;
      }
      missing = !*entry;
    }
    all.emplace_back(std::string(k), status);
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  std::vector<std::string> entries;
  DIDIZ_TRY_VOID(index.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view) {
    entries.emplace_back(k);
    return true;
  }));
  if (missing || entries.size() != all.size()) {
    for (const auto& k : entries) {
      DIDIZ_TRY_VOID(index.remove(k));
    }
    for (const auto& [k, status] : all) {
      if (auto s = index.insert(index_key(status, k), ""); !s) return s;
    }
  }
  auto state = DIDIZ_TRY(txn.open_write_table(tables::kDigestRevocationState));
  auto count = DIDIZ_TRY(state.get_u64(kActiveCount));
  if (count.value_or(0) != active || (!count && active != 0)) return state.insert(kActiveCount, encode_u64(active));
  return {};
}

}  // namespace didiz::storage::meta
