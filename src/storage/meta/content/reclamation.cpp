#include "storage/meta/content/reclamation.hpp"

#include "core/try.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ReclamationSkipReason>) {
  return codec::unit_enum<ReclamationSkipReason>("ReclamationSkipReason", "referenced", "serveable");
}
constexpr auto describe(codec::Tag<ReclamationPending>) { return codec::record<ReclamationPending>("Pending"); }
constexpr auto describe(codec::Tag<ReclamationReady>) { return codec::record<ReclamationReady>("Ready"); }
constexpr auto describe(codec::Tag<ReclamationSkipped>) {
  return codec::record<ReclamationSkipped>("Skipped", codec::field("reason", &ReclamationSkipped::reason));
}
constexpr auto describe(codec::Tag<ReclamationState>) {
  return codec::variant_enum<ReclamationState>("ReclamationState", codec::alt("pending").named("Pending"),
                                               codec::alt("ready").named("Ready"),
                                               codec::alt("skipped").named("Skipped"))
      .internally_tagged("state");
}
constexpr auto describe(codec::Tag<ReclamationTombstone>) {
  using R = ReclamationTombstone;
  return codec::record<R>("ReclamationTombstone", codec::field("digest", &R::digest),
                          codec::field("state", &R::state), codec::field("required_frontier", &R::required_frontier),
                          codec::field("fence", &R::fence), codec::field("attempts", &R::attempts),
                          codec::field("selected_at_unix", &R::selected_at_unix),
                          codec::field("updated_at_unix", &R::updated_at_unix));
}

std::string ReclamationTombstone::serialize() const { return codec::write_json(*this); }
MetaResult<ReclamationTombstone> ReclamationTombstone::deserialize(std::string_view bytes) {
  return decode_stored<ReclamationTombstone>(bytes);
}

namespace {

MetaResult<std::optional<ReclamationTombstone>> read_tombstone(Transaction& txn, std::string_view digest) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kReclamationTombstone));
  if (!table) return std::optional<ReclamationTombstone>{};
  auto row = DIDIZ_TRY(table->get("sha256:" + std::string(digest)));
  if (!row) return std::optional<ReclamationTombstone>{};
  auto tombstone = DIDIZ_TRY(ReclamationTombstone::deserialize(*row));
  return std::optional<ReclamationTombstone>(std::move(tombstone));
}

}  // namespace

MetaResult<ReclamationCandidate> read_reclamation_candidate(const MetaStore& store, std::string_view digest) {
  auto txn = DIDIZ_TRY(store.begin_read());
  ReclamationCandidate candidate;
  auto tombstone = DIDIZ_TRY(read_tombstone(txn, digest));
  candidate.tombstone = std::move(tombstone);
  auto placements = DIDIZ_TRY(read_blob_placement_in(txn, digest));
  candidate.placements = std::move(placements);
  return candidate;
}

MetaResult<ReclamationTombstonePage> list_reclamation_tombstones(const MetaStore& store,
                                                                 const std::optional<std::string>& after,
                                                                 std::size_t limit) {
  ReclamationTombstonePage page;
  if (limit == 0) return page;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kReclamationTombstone));
  if (!table) return page;
  std::optional<Table::Bound> lower;
  if (after) lower = Table::Bound{*after, false};
  std::string last_key;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table->range(lower, std::nullopt, false, [&](std::string_view key, std::string_view value) {
    if (page.tombstones.size() == limit) {
      page.next = last_key;
      return false;
    }
    auto tombstone = ReclamationTombstone::deserialize(value);
    if (!tombstone) {
      failure = tombstone.error();
      return false;
    }
    page.tombstones.push_back(std::move(*tombstone));
    last_key.assign(key);
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  return page;
}

MetaResult<ReclamationWriteOutcome> write_reclamation_tombstone(const MetaStore& store,
                                                                const ReclamationCandidate& expected,
                                                                const ReclamationTombstone& tombstone,
                                                                std::uint64_t reference_revision) {
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto revision = DIDIZ_TRY(read_reference_revision_in_txn(txn));
  if (revision != reference_revision) return ReclamationWriteOutcome::ReferencesChanged;
  const std::string& digest = tombstone.digest.sha256.text;
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kReclamationTombstone));
  auto stored = DIDIZ_TRY(read_tombstone(txn, digest));
  if (stored != expected.tombstone) return ReclamationWriteOutcome::SnapshotChanged;
  // Opening the placement table here creates it, as any write does.
  DIDIZ_TRY_VOID(txn.open_write_table(tables::kBlobPlacement));
  auto placements = DIDIZ_TRY(read_blob_placement_in(txn, digest));
  if (placements != expected.placements) return ReclamationWriteOutcome::SnapshotChanged;
  DIDIZ_TRY_VOID(table.insert(tombstone.digest.prefixed_key(), tombstone.serialize()));
  DIDIZ_TRY_VOID(txn.commit());
  return ReclamationWriteOutcome::Written;
}

}  // namespace didiz::storage::meta::content
