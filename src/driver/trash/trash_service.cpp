#include "driver/trash/trash_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/try.hpp"

namespace didiz::driver::trash {

namespace {

TrashRecordView view_of(const TrashRecord& r) {
  return TrashRecordView{r.ecosystem, r.repository, r.deleted_at_unix, r.content_retained};
}

TrashEntry entry_of(TrashRecord record, std::int64_t now) {
  const auto view = view_of(record);
  TrashEntry e;
  e.deadline_unix = recovery_deadline(view);
  e.restorable = !is_expired(view, now);
  e.state = e.restorable ? TrashState::kRestorable : TrashState::kExpired;
  e.record = std::move(record);
  return e;
}

}  // namespace

std::string trash_sort_key(const TrashRecord& r) {
  const std::int64_t inverted = r.deleted_at_unix ^ std::numeric_limits<std::int64_t>::max();
  return fmt::format("{:019}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", inverted, r.ecosystem, r.repository, r.resource,
                     r.artifact.value_or(""), r.digest.value_or(""));
}

DriverResult<std::vector<TrashRecord>> TrashInspectionService::collect(
    const std::optional<std::string>& ecosystem, const std::optional<std::string>& repository) const {
  std::map<std::string, std::vector<std::string>, std::less<>> groups;
  for (const auto& repo : repositories_) {
    if (ecosystem && repo.ecosystem != *ecosystem) continue;
    if (repository && repo.route != *repository) continue;
    groups[repo.ecosystem].push_back(repo.route);
  }
  std::vector<TrashRecord> out;
  for (const auto& [name, routes] : groups) {
    auto scanner = scanners_.find(name);
    if (scanner == scanners_.end()) continue;
    auto records = DIDIZ_TRY(scanner->second->scan(store_, routes));
    std::move(records.begin(), records.end(), std::back_inserter(out));
  }
  return out;
}

std::expected<TrashPage, TrashQueryError> TrashInspectionService::list(const TrashQuery& query) const {
  using K = TrashQueryError::Kind;
  if (query.limit == 0 || query.limit > 100) return std::unexpected(TrashQueryError{K::InvalidLimit, {}});
  if (query.cursor && (query.cursor->empty() || query.cursor->size() > 1024))
    return std::unexpected(TrashQueryError{K::InvalidCursor, {}});
  if (query.repository && query.repository->size() > 512)
    return std::unexpected(TrashQueryError{K::RepositoryFilterTooLong, {}});
  const std::int64_t now = clock_();
  auto records = collect(query.ecosystem, query.repository);
  if (!records) return std::unexpected(TrashQueryError{K::Scan, records.error().message()});

  const TrashFilter filter{query.deadline_before, query.ecosystem, query.repository,
                           query.state.value_or(TrashState::kAny)};
  std::vector<std::pair<std::string, TrashRecord>> kept;
  for (auto& r : *records) {
    if (filter.matches(view_of(r), now)) kept.emplace_back(trash_sort_key(r), std::move(r));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto start = kept.begin();
  if (query.cursor) {
    start = std::upper_bound(kept.begin(), kept.end(), *query.cursor,
                             [](const std::string& c, const auto& item) { return c < item.first; });
  }
  TrashPage page;
  auto end = start + static_cast<std::ptrdiff_t>(std::min<std::size_t>(query.limit, kept.end() - start));
  for (auto it = start; it != end; ++it) page.records.push_back(entry_of(std::move(it->second), now));
  if (end != kept.end()) page.next_cursor = (end - 1)->first;
  return page;
}

DriverResult<std::optional<TrashEntry>> TrashInspectionService::lookup(const TrashLookup& request) const {
  const std::int64_t now = clock_();
  auto records = DIDIZ_TRY(collect(request.ecosystem, request.repository));
  for (auto& r : records) {
    if (r.ecosystem == request.ecosystem && r.repository == request.repository && r.resource == request.resource &&
        r.artifact == request.artifact && r.digest == request.digest)
      return std::optional<TrashEntry>(entry_of(std::move(r), now));
  }
  return std::optional<TrashEntry>{};
}

}  // namespace didiz::driver::trash
