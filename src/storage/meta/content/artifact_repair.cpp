#include "storage/meta/content/artifact_repair.hpp"

#include <limits>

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
  auto row = table.get(repair_direction_key(direction));
  if (!row) return std::unexpected(row.error());
  if (!*row) return ArtifactRepairCursor{};
  return ArtifactRepairCursor::from_json(**row);
}

// Applies one change; true when written.
MetaResult<bool> apply_change(WriteTransaction& txn, const ArtifactRepairChange& change) {
  if (change.skip) return false;
  auto revision = read_artifact_placement_revision(txn, change.key);
  if (!revision) return std::unexpected(revision.error());
  if (*revision != change.revision) return false;
  {
    auto table = txn.open_write_table(tables::kArtifactPlacement);
    if (!table) return std::unexpected(table.error());
    if (change.check_expected) {
      auto row = table->get(change.key);
      if (!row) return std::unexpected(row.error());
      std::optional<ArtifactPlacement> stored;
      if (*row) {
        auto decoded = ArtifactPlacement::deserialize(**row);
        if (!decoded) return std::unexpected(decoded.error());
        stored = *decoded;
      }
      if (stored != change.expected) return false;
    }
    if (auto r = table->insert(change.key, change.placement.to_json()); !r) return std::unexpected(r.error());
  }
  if (auto r = bump_artifact_placement_revision(txn, change.key); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace

MetaResult<bool> advance_artifact_repair_cursor(WriteTransaction& txn, ArtifactRepairDirection direction,
                                                const ArtifactRepairCursor& expected,
                                                std::optional<std::string> next, std::string_view backend) {
  auto table = txn.open_write_table(tables::kArtifactRepairCursor);
  if (!table) return std::unexpected(table.error());
  auto stored = read_cursor(*table, direction);
  if (!stored) return std::unexpected(stored.error());
  if (*stored != expected) return false;
  if (stored->revision == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(MetaError::artifact_repair_cursor_revision_overflow());
  }
  const ArtifactRepairCursor advanced{stored->revision + 1, std::move(next), std::string(backend)};
  if (auto r = table->insert(repair_direction_key(direction), advanced.to_json()); !r) {
    return std::unexpected(r.error());
  }
  return true;
}

MetaResult<ArtifactRepairCursor> read_artifact_repair_cursor(const MetaStore& store,
                                                             ArtifactRepairDirection direction) {
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(txn.error());
  auto table = txn->open_table(tables::kArtifactRepairCursor);
  if (!table) return std::unexpected(table.error());
  if (!*table) return ArtifactRepairCursor{};
  return read_cursor(**table, direction);
}

MetaResult<ArtifactRepairCursor> reset_artifact_repair_cursor(const MetaStore& store,
                                                              ArtifactRepairDirection direction,
                                                              std::string_view backend) {
  if (auto r = refuse_read_only(store); !r) return std::unexpected(r.error());
  auto txn = store.begin_write();
  if (!txn) return std::unexpected(txn.error());
  MetaResult<ArtifactRepairCursor> stored = ArtifactRepairCursor{};
  {
    auto table = txn->open_write_table(tables::kArtifactRepairCursor);
    if (!table) return std::unexpected(table.error());
    stored = read_cursor(*table, direction);
    if (!stored) return std::unexpected(stored.error());
  }
  if (stored->backend == backend) {
    if (auto r = txn->commit(); !r) return std::unexpected(r.error());
    return *stored;
  }
  auto wrote = advance_artifact_repair_cursor(*txn, direction, *stored, std::nullopt, backend);
  if (!wrote) return std::unexpected(wrote.error());
  if (auto r = txn->commit(); !r) return std::unexpected(r.error());
  return ArtifactRepairCursor{stored->revision + 1, std::nullopt, std::string(backend)};
}

MetaResult<ArtifactRepairCounts> repair_artifact_placements(const MetaStore& store,
                                                            ArtifactRepairDirection direction,
                                                            const ArtifactRepairCursor& from,
                                                            std::optional<std::string> next,
                                                            const std::vector<ArtifactRepairChange>& changes) {
  if (auto r = refuse_read_only(store); !r) return std::unexpected(r.error());
  auto txn = store.begin_write();
  if (!txn) return std::unexpected(txn.error());
  ArtifactRepairCounts counts;
  {
    auto table = txn->open_write_table(tables::kArtifactRepairCursor);
    if (!table) return std::unexpected(table.error());
    auto stored = read_cursor(*table, direction);
    if (!stored) return std::unexpected(stored.error());
    if (*stored != from) {
      // Another pass moved the cursor, or the direction restarted elsewhere.
      if (auto r = txn->commit(); !r) return std::unexpected(r.error());
      counts.skipped = changes.size();
      return counts;
    }
  }
  for (const auto& change : changes) {
    auto applied = apply_change(*txn, change);
    if (!applied) return std::unexpected(applied.error());
    ++(*applied ? counts.changed : counts.skipped);
  }
  auto moved = advance_artifact_repair_cursor(*txn, direction, from, std::move(next), from.backend);
  if (!moved) return std::unexpected(moved.error());
  if (auto r = txn->commit(); !r) return std::unexpected(r.error());
  return counts;
}

}  // namespace didiz::storage::meta::content
