#include "storage/meta/content/artifact_observation.hpp"

#include "core/try.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace {

// The tables a page's observations come from, opened once per transaction;
// a table the store never created reads as empty.
struct ObservationTables {
  std::optional<Table> placement;
  std::optional<Table> revision;
  std::optional<Table> guard;

  static MetaResult<ObservationTables> open(Transaction& txn) {
    ObservationTables t;
    t.placement = DIDIZ_TRY(txn.open_table(tables::kArtifactPlacement));
    t.revision = DIDIZ_TRY(txn.open_table(tables::kArtifactPlacementRevision));
    t.guard = DIDIZ_TRY(txn.open_table(tables::kBlobReclaimGuard));
    return t;
  }

  // Revision and guard; the placement is the caller's (it may hold the row).
  MetaResult<ArtifactPlacementObservation> observe(std::string_view digest) const {
    ArtifactPlacementObservation seen;
    if (revision) seen.revision = DIDIZ_TRY(revision->get_u64(digest)).value_or(0);
    if (guard) seen.guarded = DIDIZ_TRY(guard->get(digest)).has_value();
    return seen;
  }
};

}  // namespace

MetaResult<ArtifactObservations> read_artifact_observations(const MetaStore& store,
                                                            const std::vector<std::string>& digests) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto t = DIDIZ_TRY(ObservationTables::open(txn));
  ArtifactObservations seen;
  seen.reserve(digests.size());
  for (const auto& digest : digests) {
    if (seen.contains(digest)) continue;
    auto observation = DIDIZ_TRY(t.observe(digest));
    if (t.placement) {
      auto row = DIDIZ_TRY(t.placement->get(digest));
      if (row) observation.placement = DIDIZ_TRY(ArtifactPlacement::deserialize(*row));
    }
    seen.emplace(digest, std::move(observation));
  }
  return seen;
}

MetaResult<ArtifactPlacementPage> read_artifact_placement_page(const MetaStore& store,
                                                               const std::optional<std::string>& after,
                                                               std::size_t limit) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto t = DIDIZ_TRY(ObservationTables::open(txn));
  ArtifactPlacementPage page;
  if (!t.placement || limit == 0) return page;
  std::optional<Table::Bound> lower;
  if (after) lower = Table::Bound{*after, false};
  // One row past the page tells whether the listing goes on.
  std::vector<std::pair<std::string, std::string>> raw;
  DIDIZ_TRY_VOID(t.placement->range(lower, std::nullopt, false, [&](std::string_view key, std::string_view value) {
    raw.emplace_back(std::string(key), std::string(value));
    return raw.size() <= limit;
  }));
  const bool more = raw.size() > limit;
  if (more) raw.pop_back();
  for (auto& [key, value] : raw) {
    auto observation = DIDIZ_TRY(t.observe(key));
    observation.placement = DIDIZ_TRY(ArtifactPlacement::deserialize(value));
    page.rows.push_back({std::move(key), std::move(observation)});
  }
  if (more && !page.rows.empty()) page.next = page.rows.back().digest;
  return page;
}

}  // namespace didiz::storage::meta::content
