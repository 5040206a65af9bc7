// The mutation journal: append inside a caller's write transaction, change pages,
// retention passes, server mutations and replay into an in-memory image.
#include <fmt/format.h>

#include "core/try.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

constexpr std::string_view kSerialKey = "serial";

MetaResult<std::uint64_t> read_u64_row(Transaction& txn, const TableDef& def, std::string_view key,
                                       std::uint64_t absent) {
  auto table = DIDIZ_TRY(txn.open_table(def));
  if (!table) return absent;
  auto v = DIDIZ_TRY(table->get_u64(key));
  return v.value_or(absent);
}

// The entry's mutations and blob references, from tables that may be absent.
MetaStatus read_entry_lists(const std::optional<Table>& mutations, const std::optional<Table>& blobs,
                            std::string_view serial_key, std::vector<DriverMutation>& out_mutations,
                            std::vector<DriverBlobReference>& out_blobs) {
  if (mutations) {
    auto v = DIDIZ_TRY(mutations->get(serial_key));
    if (v) {
      auto list = DIDIZ_TRY(DriverMutation::deserialize_list(*v));
      out_mutations = std::move(list);
    }
  }
  if (blobs) {
    auto v = DIDIZ_TRY(blobs->get(serial_key));
    if (v) {
      auto list = DIDIZ_TRY(DriverBlobReference::deserialize(*v));
      out_blobs = std::move(list);
    }
  }
  return {};
}

}  // namespace

MetaResult<std::optional<std::uint64_t>> append_journal_entry(WriteTransaction& txn,
                                                              const std::vector<JournalAppend>& entries) {
  if (entries.empty()) return std::nullopt;
  auto serials = DIDIZ_TRY(txn.open_write_table(tables::kSerial));
  auto journal = DIDIZ_TRY(txn.open_write_table(tables::kJournal));
  auto current = DIDIZ_TRY(read_u64_row(txn, tables::kSerial, kSerialKey, 0));
  std::uint64_t serial = current;
  if (UINT64_MAX - serial < entries.size()) {
    // Replicas order entries by serial; a wrapped serial would overwrite the oldest
    // entries and reorder the journal, so the journal ends here instead.
    return std::unexpected(MetaError::storage(
        fmt::format("journal serial {} cannot advance by {}: the journal has reached the largest serial", serial,
                    entries.size())));
  }
  // The list tables are opened (and so created) by the first entry that needs one.
  std::optional<Table> mutations_table, blobs_table;
  auto put_list = [&](std::optional<Table>& table, const TableDef& def, const std::string& key,
                      const std::string& bytes) -> MetaStatus {
    if (!table) {
      auto t = DIDIZ_TRY(txn.open_write_table(def));
      table = std::move(t);
    }
    return table->insert(key, bytes);
  };
  for (const JournalAppend& entry : entries) {
    ++serial;
    std::string key = encode_u64(serial);
    DIDIZ_TRY_VOID(journal.insert(key, entry.record));
    if (!entry.mutations.empty()) {
      DIDIZ_TRY_VOID(put_list(mutations_table, tables::kJournalMutations, key, DriverMutation::serialize_list(entry.mutations)));
    }
    if (!entry.blobs.empty()) {
      DIDIZ_TRY_VOID(put_list(blobs_table, tables::kJournalBlobs, key, DriverBlobReference::serialize_list(entry.blobs)));
    }
  }
  DIDIZ_TRY_VOID(serials.insert(kSerialKey, encode_u64(serial)));
  return serial;
}

MetaStatus append_server_mutation_to_journal(WriteTransaction& txn, const DigestRevocation& record) {
  std::vector<JournalAppend> entries(1);
  entries[0].record = ServerMutation{record}.to_json();
  DIDIZ_TRY_VOID(append_journal_entry(txn, entries));
  return {};
}

MetaResult<std::uint64_t> MetaStore::current_serial() const {
  auto txn = DIDIZ_TRY(begin_read());
  return read_u64_row(txn, tables::kSerial, kSerialKey, 0);
}

MetaResult<std::uint64_t> MetaStore::read_retention_floor() const {
  auto txn = DIDIZ_TRY(begin_read());
  return read_u64_row(txn, tables::kJournalRetention, "floor", 1);
}

MetaResult<JournalPage> MetaStore::read_change_page(std::uint64_t after, std::size_t limit) const {
  auto txn = DIDIZ_TRY(begin_read());
  JournalPage page;
  auto current = DIDIZ_TRY(read_u64_row(txn, tables::kSerial, kSerialKey, 0));
  page.current_serial = current;
  auto journal = DIDIZ_TRY(txn.open_table(tables::kJournal));
  if (!journal || limit == 0) return page;
  auto mutations = DIDIZ_TRY(txn.open_table(tables::kJournalMutations));
  auto blobs = DIDIZ_TRY(txn.open_table(tables::kJournalBlobs));
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(journal->range(Table::Bound{encode_u64(after), false}, std::nullopt, false,
                                  [&](std::string_view key, std::string_view value) {
                                    JournalPageEntry entry;
                                    entry.serial = *decode_u64(key);
                                    entry.record = std::string(value);
                                    if (auto r = read_entry_lists(mutations, blobs, key, entry.mutations,
                                                                  entry.blobs);
                                        !r) {
                                      failure = r.error();
                                      return false;
                                    }
                                    page.entries.push_back(std::move(entry));
                                    return page.entries.size() < limit;
                                  }));
  if (failure) return std::unexpected(*failure);
  return page;
}

MetaResult<std::size_t> MetaStore::prune_journal_below_floor() const {
  auto txn = DIDIZ_TRY(begin_write());
  auto floor = DIDIZ_TRY(read_u64_row(txn, tables::kJournalRetention, "floor", 1));
  auto journal = DIDIZ_TRY(txn.open_write_table(tables::kJournal));
  std::vector<std::string> doomed;
  DIDIZ_TRY_VOID(journal.range(std::nullopt, Table::Bound{encode_u64(floor), false}, false,
                               [&](std::string_view key, std::string_view) {
                                 doomed.emplace_back(key);
                                 return doomed.size() < kJournalRetentionBatch;
                               }));
  if (doomed.empty()) return 0;  // the transaction is dropped uncommitted
  auto mutations = DIDIZ_TRY(txn.open_write_table(tables::kJournalMutations));
  auto blobs = DIDIZ_TRY(txn.open_write_table(tables::kJournalBlobs));
  for (const auto& key : doomed) {
    for (Table* t : {&journal, &mutations, &blobs}) {
      DIDIZ_TRY_VOID(t->remove(key));
    }
  }
  DIDIZ_TRY_VOID(txn.commit());
  return doomed.size();
}

MetaStatus replay_journal(const MetaStore& store, ReplayImage& image, std::uint64_t after, std::uint64_t through) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto journal = DIDIZ_TRY(txn.open_table(tables::kJournal));
  if (!journal || after >= through) return {};
  auto mutations = DIDIZ_TRY(txn.open_table(tables::kJournalMutations));
  auto blobs = DIDIZ_TRY(txn.open_table(tables::kJournalBlobs));
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(journal->range(
      Table::Bound{encode_u64(after), false}, Table::Bound{encode_u64(through), true}, false,
      [&](std::string_view key, std::string_view record) {
        std::vector<DriverMutation> entry_mutations;
        std::vector<DriverBlobReference> entry_blobs;
        if (auto r = read_entry_lists(mutations, blobs, key, entry_mutations, entry_blobs); !r) {
          failure = r.error();
          return false;
        }
        for (auto& m : entry_mutations) {
          if (m.operation == DriverMutation::Operation::Put) {
            image.rows[m.key] = std::move(m.value);
          } else {
            image.rows.erase(m.key);
          }
        }
        auto server = ServerMutation::deserialize(record);
        if (!server) {
          failure = server.error();
          return false;
        }
        if (*server) {
          std::string k = (*server)->record.key();
          image.revocations.insert_or_assign(std::move(k), std::move((*server)->record));
        }
        for (auto& b : entry_blobs) image.blobs.insert(std::move(b));
        return true;
      }));
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace didiz::storage::meta
