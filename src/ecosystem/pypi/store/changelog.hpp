#pragma once
// The journal reader behind the XML-RPC changelog: the Python index's upload
// journal entries committed after a cursor, with the current serial, from one
// snapshot; and the errors the changelog reports.
//
// A cursor whose following entries journal retention already removed is
// refused, so a client never mistakes a gap for "nothing happened". At most
// kChangelogPageLimit entries come back; the next read continues from the
// last serial returned.
//
// Blocking; async callers use the blocking pool.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ecosystem/pypi/store/journal_entry.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

inline constexpr std::size_t kChangelogPageLimit = 50000;

// A rendered changelog page that breaks its invariants.
struct ChangelogPageError {
  enum class Kind : std::uint8_t { TooManyEntries, NotAfterCursor, OutOfOrder, BeyondSnapshot };
  Kind kind = Kind::TooManyEntries;
  std::uint64_t serial = 0;  // the count for TooManyEntries
  std::uint64_t other = 0;   // the cursor, previous serial or snapshot serial
  std::string message() const;
  friend bool operator==(const ChangelogPageError&, const ChangelogPageError&) = default;
};

struct ChangelogCursorExpired {
  std::uint64_t cursor = 0;
  friend bool operator==(const ChangelogCursorExpired&, const ChangelogCursorExpired&) = default;
};

struct ChangelogError {
  std::variant<storage::meta::MetaError, ChangelogCursorExpired, ChangelogPageError> cause;
  // The MetaError's text; "journal records after cursor N are no longer
  // retained"; or the page error's message.
  std::string message() const;
};

struct ChangelogPage {
  std::vector<JournalEntry> entries;  // ascending serials, all after the cursor
  std::uint64_t current_serial = 0;
};

ChangelogError didiz_convert_error(storage::meta::MetaError&& e, std::type_identity<ChangelogError>);

std::expected<ChangelogPage, ChangelogError> read_changelog_since(const storage::meta::MetaStore& store,
                                                                  std::uint64_t since);

// The endpoint's check of a page it rendered against its cursor and snapshot.
std::expected<void, ChangelogPageError> check_changelog_page(const std::vector<JournalEntry>& entries,
                                                             std::uint64_t cursor, std::uint64_t snapshot);

}  // namespace didiz::pypi
