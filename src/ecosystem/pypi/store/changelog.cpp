#include "ecosystem/pypi/store/changelog.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/try.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::DriverBlobReference;
using storage::meta::DriverMutation;
using storage::meta::MetaError;
using storage::meta::Table;
namespace tables = storage::meta::tables;

std::string ChangelogPageError::message() const {
  switch (kind) {
    case Kind::TooManyEntries:
      return fmt::format("changelog page has {} entries; limit is {}", serial, kChangelogPageLimit);
    case Kind::NotAfterCursor:
      return fmt::format("changelog serial {} is not after cursor {}", serial, other);
    case Kind::OutOfOrder:
      return fmt::format("changelog serial {} does not follow {}", serial, other);
    case Kind::BeyondSnapshot:
      return fmt::format("changelog serial {} exceeds snapshot {}", serial, other);
  }
  return {};
}

std::string ChangelogError::message() const {
  struct Visitor {
    std::string operator()(const MetaError& e) const { return e.text(); }
    std::string operator()(const ChangelogCursorExpired& e) const {
      return fmt::format("journal records after cursor {} are no longer retained", e.cursor);
    }
    std::string operator()(const ChangelogPageError& e) const { return e.message(); }
  };
  return std::visit(Visitor{}, cause);
}

ChangelogError didiz_convert_error(MetaError&& e, std::type_identity<ChangelogError>) {
  return ChangelogError{std::move(e)};
}

namespace {

bool is_json_object_text(std::string_view bytes) {
  auto first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '{';
}

}  // namespace

std::expected<ChangelogPage, ChangelogError> read_changelog_since(const storage::meta::MetaStore& store,
                                                                  std::uint64_t since) {
  auto txn = DIDIZ_TRY(store.begin_read());
  ChangelogPage page;
  {
    auto serial = DIDIZ_TRY(txn.open_table(tables::kSerial));
    if (!serial) return std::unexpected(ChangelogError{MetaError::table("table serial does not exist")});
    page.current_serial = DIDIZ_TRY(serial->get_u64("serial")).value_or(0);
  }
  std::optional<std::uint64_t> floor;
  if (auto retention = DIDIZ_TRY(txn.open_table(tables::kJournalRetention))) {
    floor = DIDIZ_TRY(retention->get_u64("floor"));
  }
  auto journal = DIDIZ_TRY(txn.open_table(tables::kJournal));
  std::optional<MetaError> decode_failure;
  if (journal) {
    auto mutations = DIDIZ_TRY(txn.open_table(tables::kJournalMutations));
    auto blobs = DIDIZ_TRY(txn.open_table(tables::kJournalBlobs));
    std::optional<MetaError> failure;
    auto walked = journal->range(
        Table::Bound{storage::meta::encode_u64(since), false}, std::nullopt, false,
        [&](std::string_view key, std::string_view value) {
          // The lists must decode even though the changelog does not use them.
          auto check_lists = [&]() -> storage::meta::MetaStatus {
            if (mutations) {
              if (auto v = DIDIZ_TRY(mutations->get(key))) DIDIZ_TRY_VOID(DriverMutation::deserialize_list(*v));
            }
            if (blobs) {
              if (auto v = DIDIZ_TRY(blobs->get(key))) DIDIZ_TRY_VOID(DriverBlobReference::deserialize(*v));
            }
            return {};
          };
          if (auto checked = check_lists(); !checked) {
            failure = std::move(checked.error());
            return false;
          }
          if (page.entries.size() >= kChangelogPageLimit) return false;
          const std::uint64_t serial = storage::meta::decode_u64(key).value_or(0);
          auto entry = read_journal_record(value, serial);
          if (!entry) {
            decode_failure = MetaError::decode(entry.error().display());
            return false;
          }
          if (!*entry) {
            if (!is_json_object_text(value)) {
              decode_failure = MetaError::decode("journal record " + std::to_string(serial) + " is not a JSON object");
              return false;
            }
            return true;
          }
          page.entries.push_back(std::move(**entry));
          return true;
        });
    if (!walked) return std::unexpected(ChangelogError{std::move(walked.error())});
    if (failure) return std::unexpected(ChangelogError{std::move(*failure)});
    if (!floor) {
      auto first = journal->range(std::nullopt, std::nullopt, false, [&](std::string_view key, std::string_view) {
        floor = storage::meta::decode_u64(key);
        return false;
      });
      if (!first) return std::unexpected(ChangelogError{std::move(first.error())});
    }
  }
  // since + 1 < floor, without overflowing at the largest cursor.
  if (floor && since < *floor && *floor - since > 1) {
    return std::unexpected(ChangelogError{ChangelogCursorExpired{since}});
  }
  if (decode_failure) return std::unexpected(ChangelogError{std::move(*decode_failure)});
  return page;
}

std::expected<void, ChangelogPageError> check_changelog_page(const std::vector<JournalEntry>& entries,
                                                             std::uint64_t cursor, std::uint64_t snapshot) {
  using Kind = ChangelogPageError::Kind;
  if (entries.size() > kChangelogPageLimit) return std::unexpected(ChangelogPageError{Kind::TooManyEntries, entries.size(), 0});
  std::optional<std::uint64_t> previous;
  for (const auto& entry : entries) {
    if (entry.serial <= cursor) return std::unexpected(ChangelogPageError{Kind::NotAfterCursor, entry.serial, cursor});
    if (previous && entry.serial <= *previous) {
      return std::unexpected(ChangelogPageError{Kind::OutOfOrder, entry.serial, *previous});
    }
    if (entry.serial > snapshot) return std::unexpected(ChangelogPageError{Kind::BeyondSnapshot, entry.serial, snapshot});
    previous = entry.serial;
  }
  return {};
}

}  // namespace didiz::pypi
