#include "storage/meta/content/artifact_placement.hpp"

#include "core/try.hpp"
#include "log/log.hpp"
#include "storage/meta/content/reclaim_guard.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ArtifactSource>) {
  return codec::unit_enum<ArtifactSource>("ArtifactSource", "hosted", "proxy", "generated", "unknown");
}
constexpr auto describe(codec::Tag<ArtifactAvailability>) {
  return codec::unit_enum<ArtifactAvailability>("ArtifactAvailability", "local", "remote_only", "unavailable");
}
constexpr auto describe(codec::Tag<ArtifactPlacement>) {
  using R = ArtifactPlacement;
  return codec::record<R>("ArtifactPlacement", codec::field("source", &R::source),
                          codec::field("availability", &R::availability));
}

std::string ArtifactPlacement::to_json() const { return codec::write_json(*this); }
MetaResult<ArtifactPlacement> ArtifactPlacement::deserialize(std::string_view bytes) {
  return decode_stored<ArtifactPlacement>(bytes);
}

namespace {

ArtifactSource merged_source(const std::optional<ArtifactPlacement>& stored, ArtifactSource offered) {
  if (!stored || stored->source == ArtifactSource::Unknown) return offered;
  return stored->source;
}

MetaResult<std::optional<ArtifactPlacement>> read_row(const Table& table, std::string_view digest) {
  auto row = DIDIZ_TRY(table.get(digest));
  if (!row) return std::optional<ArtifactPlacement>{};
  auto placement = DIDIZ_TRY(ArtifactPlacement::deserialize(*row));
  return std::optional<ArtifactPlacement>(placement);
}

}  // namespace

ArtifactPlacement merge_offered_placement(const std::optional<ArtifactPlacement>& stored,
                                          const ArtifactPlacement& offered) {
  if (!stored) return offered;
  const ArtifactSource source = merged_source(stored, offered.source);
  if (offered.availability == ArtifactAvailability::Local) return {source, ArtifactAvailability::Local};
  return {source, source == ArtifactSource::Proxy ? ArtifactAvailability::RemoteOnly
                                                  : ArtifactAvailability::Unavailable};
}

MetaResult<std::optional<ArtifactPlacement>> read_artifact_placement(const MetaStore& store,
                                                                     std::string_view digest) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kArtifactPlacement));
  if (!table) return std::optional<ArtifactPlacement>{};
  return read_row(*table, digest);
}

MetaStatus put_artifact_placement(const MetaStore& store, std::string_view digest, ArtifactSource source) {
  if (auto r = refuse_read_only(store); !r) return r;
  auto txn = DIDIZ_TRY(store.begin_write());
  if (auto r = check_placement_reclaim_guard(txn, digest); !r) return r;
  {
    auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactPlacement));
    auto stored = DIDIZ_TRY(read_row(table, digest));
    const ArtifactPlacement placement{merged_source(stored, source), ArtifactAvailability::Local};
    if (auto r = table.insert(digest, placement.to_json()); !r) return r;
  }
  DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, digest));
  return txn.commit();
}

MetaStatus record_artifact_placement(WriteTransaction& txn,
                                     const std::vector<std::pair<std::string, ArtifactPlacement>>& placements) {
  if (placements.empty()) return {};
  for (const auto& [digest, offered] : placements) {
    if (auto r = check_placement_reclaim_guard(txn, digest); !r) return r;
  }
  {
    auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactPlacement));
    for (const auto& [digest, offered] : placements) {
      auto stored = DIDIZ_TRY(read_row(table, digest));
      if (auto r = table.insert(digest, merge_offered_placement(stored, offered).to_json()); !r) return r;
    }
  }
  for (const auto& [digest, offered] : placements) {
    DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, digest));
  }
  return {};
}

void record_committed_artifact_placement(const MetaStore& store, std::string_view digest, ArtifactSource source) {
  if (auto r = put_artifact_placement(store, digest, source); !r) {
    DIDIZ_WARN("didiz_storage::meta::placement", "recording the committed artifact placement failed",
               {"digest", digest}, {"error", r.error().text()});
  }
}

MetaResult<std::uint64_t> count_artifact_placements(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kArtifactPlacement));
  if (!table) return 0;
  std::uint64_t rows = 0;
  DIDIZ_TRY_VOID(table->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view) {
    ++rows;
    return true;
  }));
  return rows;
}

MetaResult<std::uint64_t> read_artifact_placement_revision(Transaction& txn, std::string_view digest) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kArtifactPlacementRevision));
  if (!table) return 0;
  auto stored = DIDIZ_TRY(table->get_u64(digest));
  return stored.value_or(0);
}

}  // namespace didiz::storage::meta::content
