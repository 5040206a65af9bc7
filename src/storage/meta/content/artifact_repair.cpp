#include "storage/meta/content/artifact_repair.hpp"

#include <limits>

#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ArtifactRepairCursor>) {
  using R = ArtifactRepairCursor;
  return codec::record<R>("ArtifactRepairCursor", codec::field("revision", &R::revision),
                          codec::field("cursor", &R::cursor), codec::field("backend", &R::backend).defaulted());
}

std::string ArtifactRepairCursor::to_json() const { return codec::write_json(*this); }
MetaResult<ArtifactRepairCursor> ArtifactRepairCursor::from_json(std::string_view bytes) {
  return decode_stored<ArtifactRepairCursor>(bytes);
}

std::string_view repair_direction_key(ArtifactRepairDirection direction) {
  return direction == ArtifactRepairDirection::Placement ? "placement" : "content";
}

namespace {

MetaResult<ArtifactRepairCursor> read_cursor(const Table& table, ArtifactRepairDirection direction) {
  auto row = DIDIZ_TRY(table.get(repair_direction_key(direction)));
  if (!row) return ArtifactRepairCursor{};
  return ArtifactRepairCursor::from_json(*row);
}

// Applies one change; true when written.
MetaResult<bool> apply_change(WriteTransaction& txn, const ArtifactRepairChange& change) {
  if (change.skip) return false;
  auto revision = DIDIZ_TRY(read_artifact_placement_revision(txn, change.key));
  if (revision != change.revision) return false;
  {
    auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactPlacement));
    if (change.check_expected) {
      auto row = DIDIZ_TRY(table.get(change.key));
      std::optional<ArtifactPlacement> stored;
      if (row) {
        auto decoded = DIDIZ_TRY(ArtifactPlacement::deserialize(*row));
        stored = decoded;
      }
      if (stored != change.expected) return false;
    }
    DIDIZ_TRY_VOID(table.insert(change.key, change.placement.to_json()));
  }
  DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, change.key));
  return true;
}

}  // namespace

MetaResult<bool> advance_artifact_repair_cursor(WriteTransaction& txn, ArtifactRepairDirection direction,
                                                const ArtifactRepairCursor& expected,
                                                std::optional<std::string> next, std::string_view backend) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactRepairCursor));
  auto stored = DIDIZ_TRY(read_cursor(table, direction));
  if (stored != expected) return false;
  if (stored.revision == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(MetaError::artifact_repair_cursor_revision_overflow());
  }
  const ArtifactRepairCursor advanced{stored.revision + 1, std::move(next), std::string(backend)};
  DIDIZ_TRY_VOID(table.insert(repair_direction_key(direction), advanced.to_json()));
  return true;
}

MetaResult<ArtifactRepairCursor> read_artifact_repair_cursor(const MetaStore& store,
                                                             ArtifactRepairDirection direction) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kArtifactRepairCursor));
  if (!table) return ArtifactRepairCursor{};
  return read_cursor(*table, direction);
}

MetaResult<ArtifactRepairCursor> reset_artifact_repair_cursor(const MetaStore& store,
                                                              ArtifactRepairDirection direction,
                                                              std::string_view backend) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  MetaResult<ArtifactRepairCursor> stored = ArtifactRepairCursor{};
  {
    auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactRepairCursor));
    stored = read_cursor(table, direction);
    if (!stored) return std::unexpected(stored.error());
  }
  if (stored->backend == backend) {
    DIDIZ_TRY_VOID(txn.commit());
    return *stored;
  }
  DIDIZ_TRY_VOID(advance_artifact_repair_cursor(txn, direction, *stored, std::nullopt, backend));
  DIDIZ_TRY_VOID(txn.commit());
  return ArtifactRepairCursor{stored->revision + 1, std::nullopt, std::string(backend)};
}

MetaResult<ArtifactRepairCounts> repair_artifact_placements(const MetaStore& store,
                                                            ArtifactRepairDirection direction,
                                                            const ArtifactRepairCursor& from,
                                                            std::optional<std::string> next,
                                                            const std::vector<ArtifactRepairChange>& changes) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  ArtifactRepairCounts counts;
  {
    auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactRepairCursor));
    auto stored = DIDIZ_TRY(read_cursor(table, direction));
    if (stored != from) {
      // Another pass moved the cursor, or the direction restarted elsewhere.
      DIDIZ_TRY_VOID(txn.commit());
      counts.skipped = changes.size();
      return counts;
    }
  }
  for (const auto& change : changes) {
    auto applied = DIDIZ_TRY(apply_change(txn, change));
    ++(applied ? counts.changed : counts.skipped);
  }
  DIDIZ_TRY_VOID(advance_artifact_repair_cursor(txn, direction, from, std::move(next), from.backend));
  DIDIZ_TRY_VOID(txn.commit());
  return counts;
}

}  // namespace didiz::storage::meta::content
