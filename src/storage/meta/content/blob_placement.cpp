#include "storage/meta/content/blob_placement.hpp"

#include "core/try.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<BlobPlacementKey>) {
  using R = BlobPlacementKey;
  return codec::record<R>("BlobPlacementKey", codec::field("digest", &R::digest),
                          codec::field("backend", &R::backend), codec::field("data_center", &R::data_center),
                          codec::field("location", &R::location));
}
constexpr auto describe(codec::Tag<PlacementFailureClass>) {
  return codec::unit_enum<PlacementFailureClass>("PlacementFailureClass", "source_unavailable", "digest_mismatch",
                                                 "backend_rejected", "transfer_limit");
}
constexpr auto describe(codec::Tag<PlacementPending>) { return codec::record<PlacementPending>("Pending"); }
constexpr auto describe(codec::Tag<PlacementRevoked>) { return codec::record<PlacementRevoked>("Revoked"); }
constexpr auto describe(codec::Tag<PlacementVerified>) {
  return codec::record<PlacementVerified>("Verified", codec::field("size", &PlacementVerified::size));
}
constexpr auto describe(codec::Tag<PlacementFailed>) {
  return codec::record<PlacementFailed>("Failed", codec::field("class", &PlacementFailed::failure_class));
}
constexpr auto describe(codec::Tag<BlobPlacementState>) {
  return codec::variant_enum<BlobPlacementState>("BlobPlacementState", codec::alt("pending").named("Pending"),
                                                 codec::alt("verified").named("Verified"),
                                                 codec::alt("failed").named("Failed"),
                                                 codec::alt("revoked").named("Revoked"))
      .internally_tagged("state");
}
constexpr auto describe(codec::Tag<BlobPlacementRecord>) {
  using R = BlobPlacementRecord;
  return codec::record<R>("BlobPlacementRecord", codec::field("key", &R::key), codec::field("state", &R::state),
                          codec::field("fence", &R::fence),
                          codec::field("transfer_attempt", &R::transfer_attempt).defaulted(),
                          codec::field("generation", &R::generation),
                          codec::field("updated_at_unix", &R::updated_at_unix));
}
constexpr auto describe(codec::Tag<ChunkedDigest>) {
  using R = ChunkedDigest;
  return codec::record<R>("ChunkedDigest", codec::field("chunk_size", &R::chunk_size),
                          codec::field("digests", &R::digests));
}

std::string BlobPlacementKey::row_key() const {
  std::string key = digest.prefixed_key();
  key.push_back('\0');
  key += backend;
  key.push_back('\0');
  key += data_center;
  key.push_back('\0');
  key += location;
  return key;
}

std::string BlobPlacementRecord::serialize() const { return codec::write_json(*this); }
MetaResult<BlobPlacementRecord> BlobPlacementRecord::deserialize(std::string_view bytes) {
  return decode_stored<BlobPlacementRecord>(bytes);
}
std::string ChunkedDigest::to_json() const { return codec::write_json(*this); }
MetaResult<ChunkedDigest> ChunkedDigest::from_json(std::string_view bytes) {
  return decode_stored<ChunkedDigest>(bytes);
}

MetaResult<std::vector<BlobPlacementRecord>> read_blob_placement_in(Transaction& txn, std::string_view digest) {
  std::vector<BlobPlacementRecord> out;
  auto table = DIDIZ_TRY(txn.open_table(tables::kBlobPlacement));
  if (!table) return out;
  // The digest's rows lie between "sha256:<hex>\0" and "sha256:<hex>\1": the
  // NUL separator keeps a digest sharing a prefix out of the range.
  const std::string stem = "sha256:" + std::string(digest);
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table->range(Table::Bound{stem + '\0', true}, Table::Bound{stem + '\1', false}, false,
                                [&](std::string_view, std::string_view value) {
                                  auto record = BlobPlacementRecord::deserialize(value);
                                  if (!record) {
                                    failure = record.error();
                                    return false;
                                  }
                                  out.push_back(std::move(*record));
                                  return true;
                                }));
  if (failure) return std::unexpected(*failure);
  return out;
}

MetaResult<std::vector<BlobPlacementRecord>> read_blob_placement(const MetaStore& store, std::string_view digest) {
  auto txn = DIDIZ_TRY(store.begin_read());
  return read_blob_placement_in(txn, digest);
}

MetaResult<BlobPlacementPage> read_blob_placements(const MetaStore& store, const std::optional<std::string>& cursor,
                                                   std::size_t limit) {
  if (limit == 0 || limit > kMaxBlobPlacementPage) limit = kMaxBlobPlacementPage;
  BlobPlacementPage page;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kBlobPlacement));
  if (!table) return page;
  std::optional<Table::Bound> lower;
  if (cursor) lower = Table::Bound{*cursor + '\1', true};
  std::vector<BlobPlacementRecord> group;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table->range(lower, std::nullopt, false, [&](std::string_view, std::string_view value) {
    auto record = BlobPlacementRecord::deserialize(value);
    if (!record) {
      failure = record.error();
      return false;
    }
    if (group.empty() || record->key.digest == group.front().key.digest) {
      group.push_back(std::move(*record));
      return true;
    }
    const std::string closed = group.front().key.digest.prefixed_key();
    page.groups.push_back(std::move(group));
    group.clear();
    if (page.groups.size() == limit) {
      page.next_cursor = closed;
      return false;
    }
    group.push_back(std::move(*record));
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  if (!page.next_cursor && !group.empty()) page.groups.push_back(std::move(group));
  return page;
}

MetaResult<std::optional<ChunkedDigest>> read_blob_chunk_digests(const MetaStore& store, std::string_view digest) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kBlobChunkDigest));
  if (!table) return std::optional<ChunkedDigest>{};
  auto row = DIDIZ_TRY(table->get("sha256:" + std::string(digest)));
  if (!row) return std::optional<ChunkedDigest>{};
  auto chunks = DIDIZ_TRY(ChunkedDigest::from_json(*row));
  return std::optional<ChunkedDigest>(std::move(chunks));
}

MetaStatus record_blob_chunk_digests(const MetaStore& store, std::string_view digest, const ChunkedDigest& chunks) {
  if (auto r = refuse_read_only(store); !r) return r;
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kBlobChunkDigest));
  if (auto r = table.insert("sha256:" + std::string(digest), chunks.to_json()); !r) return r;
  return txn.commit();
}

}  // namespace didiz::storage::meta::content
