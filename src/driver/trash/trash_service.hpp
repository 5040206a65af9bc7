#pragma once
// The trash inspection service: lists soft-deleted artifacts across
// repositories and ecosystems, newest first in pages, and looks one up, with
// its recovery state at the moment of the request. It only reads.
//
// Each ecosystem contributes a TrashScanner over its own repositories. The
// calls block (the scanners read the store): run them on the blocking pool,
// never on an I/O thread.
//
// Thread-safety: immutable after construction; calls may run concurrently.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/error.hpp"
#include "driver/trash/trash_filter.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::trash {

struct TrashRecord {
  std::string ecosystem;
  std::string repository;
  std::string resource;
  std::optional<std::string> artifact;
  std::optional<std::string> digest;
  std::optional<std::string> reason;
  std::optional<std::string> actor;
  std::int64_t deleted_at_unix = 0;
  bool content_retained = false;
};

struct TrashEntry {
  TrashRecord record;
  std::int64_t deadline_unix = 0;
  bool restorable = false;
  TrashState state = TrashState::kExpired;  // kRestorable or kExpired
};

class TrashScanner {
 public:
  virtual ~TrashScanner() = default;
  // The trashed artifacts of `repositories` (routes of this ecosystem), or why
  // they could not be read (a store failure converts into the Store kind).
  virtual DriverResult<std::vector<TrashRecord>> scan(const storage::meta::MetaStore& store,
                                                      const std::vector<std::string>& repositories) const = 0;
};

struct TrashQuery {
  std::optional<std::string> ecosystem{};
  std::optional<std::string> repository{};
  std::optional<TrashState> state{};
  std::optional<std::int64_t> deadline_before{};
  std::optional<std::string> cursor{};
  std::size_t limit = 25;
};

struct TrashLookup {
  std::string ecosystem;
  std::string repository;
  std::string resource;
  std::optional<std::string> artifact;
  std::optional<std::string> digest;
};

struct TrashPage {
  std::vector<TrashEntry> records;
  std::optional<std::string> next_cursor;
};

struct TrashQueryError {
  enum class Kind { InvalidLimit, InvalidCursor, RepositoryFilterTooLong, Scan };
  Kind kind = Kind::Scan;
  std::string scan;  // the scan's text (Scan only)
};

// A configured repository: its route and ecosystem.
struct TrashRepository {
  std::string route;
  std::string ecosystem;
};

// The six-part sort key (newest first, then names), parts joined by U+001F.
std::string trash_sort_key(const TrashRecord& record);

class TrashInspectionService {
 public:
  TrashInspectionService(storage::meta::MetaStore store, std::vector<TrashRepository> repositories,
                         std::map<std::string, std::shared_ptr<TrashScanner>, std::less<>> scanners,
                         std::function<std::int64_t()> clock)
      : store_(std::move(store)),
        repositories_(std::move(repositories)),
        scanners_(std::move(scanners)),
        clock_(std::move(clock)) {}

  std::expected<TrashPage, TrashQueryError> list(const TrashQuery& query) const;
  // The entry, none when no record matches, or the first scanner's failure.
  DriverResult<std::optional<TrashEntry>> lookup(const TrashLookup& request) const;

 private:
  DriverResult<std::vector<TrashRecord>> collect(const std::optional<std::string>& ecosystem,
                                                 const std::optional<std::string>& repository) const;

  storage::meta::MetaStore store_;
  std::vector<TrashRepository> repositories_;
  std::map<std::string, std::shared_ptr<TrashScanner>, std::less<>> scanners_;
  std::function<std::int64_t()> clock_;
};

}  // namespace didiz::driver::trash
