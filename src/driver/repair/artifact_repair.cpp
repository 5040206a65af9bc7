#include "driver/repair/artifact_repair.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>
#include <vector>

#include "core/try.hpp"

namespace didiz::driver::repair {

namespace asio = boost::asio;
using storage::blob::BlobListPage;
using storage::blob::BlobResult;
using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStore;
using namespace storage::meta::content;

namespace {

using DigestSet = std::unordered_set<std::string>;

template <class T>
asio::awaitable<std::expected<T, ArtifactRepairError>> race_cancel(const std::optional<core::async::CancellationToken>& cancel,
                                                                   asio::awaitable<BlobResult<T>> op) {
  using namespace asio::experimental::awaitable_operators;
  if (!cancel) {
    auto done = co_await std::move(op);
    if (!done) co_return std::unexpected(ArtifactRepairError::blob(std::move(done.error())));
    co_return std::move(*done);
  }
  auto raced = co_await (std::move(op) || cancel->cancelled());
  if (raced.index() == 1) co_return std::unexpected(ArtifactRepairError::cancelled());
  auto& done = std::get<0>(raced);
  if (!done) co_return std::unexpected(ArtifactRepairError::blob(std::move(done.error())));
  co_return std::move(*done);
}

// The answer of store work run on the blocking pool; a job that did not
// finish reads as a store failure.
template <class T>
std::expected<T, ArtifactRepairError> store_answer(core::Result<MetaResult<T>> done) {
  if (!done) return std::unexpected(ArtifactRepairError::meta(MetaError::transaction(done.error().message())));
  if (!*done) return std::unexpected(ArtifactRepairError::meta(std::move(done->error())));
  return std::move(**done);
}

template <class T, class F>
asio::awaitable<std::expected<T, ArtifactRepairError>> store_write(const storage::meta::AsyncMetaStore& meta, F work) {
  co_return store_answer<T>(co_await meta.write(std::move(work)));
}

template <class T, class F>
asio::awaitable<std::expected<T, ArtifactRepairError>> store_read(const storage::meta::AsyncMetaStore& meta, F work) {
  co_return store_answer<T>(co_await meta.read(std::move(work)));
}

std::unique_ptr<ArtifactRepairFailure> failure(ArtifactRepairError error, const ArtifactRepairReport& report) {
  return std::make_unique<ArtifactRepairFailure>(ArtifactRepairFailure{std::move(error), report});
}

asio::awaitable<std::expected<ArtifactRepairCursor, ArtifactRepairError>> reset_cursor(
    const storage::meta::AsyncMetaStore& meta, ArtifactRepairDirection direction, std::string label) {
  auto work = [direction, label = std::move(label)](const MetaStore& store) {
    return reset_artifact_repair_cursor(store, direction, label);
  };
  co_return co_await store_write<ArtifactRepairCursor>(meta, std::move(work));
}

asio::awaitable<std::expected<ArtifactRepairCounts, ArtifactRepairError>> apply_page(
    const storage::meta::AsyncMetaStore& meta, ArtifactRepairDirection direction, ArtifactRepairCursor from,
    std::optional<std::string> next, std::vector<ArtifactRepairChange> changes) {
  auto work = [direction, from = std::move(from), next = std::move(next),
               changes = std::move(changes)](const MetaStore& store) {
    return repair_artifact_placements(store, direction, from, next, changes);
  };
  co_return co_await store_write<ArtifactRepairCounts>(meta, std::move(work));
}

ArtifactRepairChange change_from(const std::string& digest, const ArtifactPlacementObservation& observed,
                                 ArtifactPlacement next, bool check_expected) {
  return ArtifactRepairChange{digest, observed.revision, observed.placement, observed.guarded, next, check_expected};
}

asio::awaitable<std::expected<ArtifactRepairDirectionReport, ArtifactRepairError>> content_direction(
    const storage::blob::BlobStorage& blobs, const storage::meta::AsyncMetaStore& meta, std::size_t batch,
    const std::optional<core::async::CancellationToken>& cancel) {
  auto reset = co_await reset_cursor(meta, ArtifactRepairDirection::Content, content_repair_label(blobs));
  auto expected = DIDIZ_CO_TRY(std::move(reset));
  auto listed = co_await until_cancelled(cancel, blobs.list_page(expected.cursor, batch));
  if (!listed) {
    const auto& blob = listed.error().blob_error();
    if (!blob || !blob->is<storage::blob::detail::InvalidCursor>()) co_return std::unexpected(std::move(listed.error()));
    // The listing no longer accepts the stored position: start the sweep again.
    auto rewound = co_await apply_page(meta, ArtifactRepairDirection::Content, expected, std::nullopt, {});
    DIDIZ_CO_TRY_VOID(std::move(rewound));
    co_return std::unexpected(ArtifactRepairError::cursor_reset());
  }
  BlobListPage page = std::move(*listed);
  auto read = [digests = page.digests](const MetaStore& store) { return read_artifact_observations(store, digests); };
  auto observed = co_await store_read<ArtifactObservations>(meta, std::move(read));
  auto observations = DIDIZ_CO_TRY(std::move(observed));
  auto probed = co_await until_cancelled(cancel, blobs.present_digests(page.digests));
  auto present = DIDIZ_CO_TRY(std::move(probed));
  std::vector<ArtifactRepairChange> changes;
  for (const auto& digest : page.digests) {
    if (auto change = propose_content_change(present, observations, digest)) changes.push_back(std::move(*change));
  }
  if (cancel && cancel->is_cancelled()) co_return std::unexpected(ArtifactRepairError::cancelled());
  ArtifactRepairDirectionReport report{page.digests.size(), 0, 0, !page.next_cursor.has_value()};
  auto applied = co_await apply_page(meta, ArtifactRepairDirection::Content, std::move(expected),
                                                 std::move(page.next_cursor), std::move(changes));
  auto counts = DIDIZ_CO_TRY(std::move(applied));
  report.changed = counts.changed;
  report.skipped = counts.skipped;
  co_return report;
}

asio::awaitable<std::expected<ArtifactRepairDirectionReport, ArtifactRepairError>> placement_direction(
    const storage::blob::BlobStorage& blobs, const storage::meta::AsyncMetaStore& meta, std::size_t batch,
    const std::optional<core::async::CancellationToken>& cancel) {
  auto reset = co_await reset_cursor(meta, ArtifactRepairDirection::Placement, std::string(kPlacementRepairBackend));
  auto expected =
      DIDIZ_CO_TRY(std::move(reset));
  auto read = [after = expected.cursor, batch](const MetaStore& store) {
    return read_artifact_placement_page(store, after, batch);
  };
  auto page_read = co_await store_read<ArtifactPlacementPage>(meta, std::move(read));
  auto page = DIDIZ_CO_TRY(std::move(page_read));
  std::vector<std::string> keys;
  keys.reserve(page.rows.size());
  for (const auto& row : page.rows) {
    if (!is_bare_sha256_hex(row.digest)) co_return std::unexpected(ArtifactRepairError::invalid_digest(row.digest));
    keys.push_back(row.digest);
  }
  auto probed = co_await until_cancelled(cancel, blobs.present_digests(std::move(keys)));
  auto present = DIDIZ_CO_TRY(std::move(probed));
  std::vector<ArtifactRepairChange> changes;
  for (const auto& row : page.rows) {
    if (auto change = propose_placement_change(present, row.digest, row.observation)) {
      changes.push_back(std::move(*change));
    }
  }
  if (cancel && cancel->is_cancelled()) co_return std::unexpected(ArtifactRepairError::cancelled());
  ArtifactRepairDirectionReport report{page.rows.size(), 0, 0, !page.next.has_value()};
  auto applied = co_await apply_page(meta, ArtifactRepairDirection::Placement, std::move(expected),
                                                 std::move(page.next), std::move(changes));
  auto counts = DIDIZ_CO_TRY(std::move(applied));
  report.changed = counts.changed;
  report.skipped = counts.skipped;
  co_return report;
}

}  // namespace

std::string ArtifactRepairDirectionReport::debug() const {
  return "ArtifactRepairDirectionReport { scanned: " + std::to_string(scanned) + ", changed: " +
         std::to_string(changed) + ", skipped: " + std::to_string(skipped) + ", eof: " + (eof ? "true" : "false") +
         " }";
}

std::string ArtifactRepairReport::debug() const {
  return "ArtifactRepairReport { content: " + content.debug() + ", placement: " + placement.debug() + " }";
}

std::string content_repair_label(const storage::blob::BlobStorage& blobs) { return blobs.identity(); }

bool is_bare_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<ArtifactRepairChange> propose_content_change(const DigestSet& present,
                                                           const ArtifactObservations& observations,
                                                           const std::string& digest) {
  if (!present.contains(digest)) return std::nullopt;
  auto it = observations.find(digest);
  if (it == observations.end()) return std::nullopt;
  const auto& observed = it->second;
  if (observed.placement && observed.placement->availability == ArtifactAvailability::Local) return std::nullopt;
  ArtifactPlacement next;
  next.availability = ArtifactAvailability::Local;
  next.source = observed.placement ? observed.placement->source : ArtifactSource::Unknown;
  return change_from(digest, observed, next, false);
}

std::optional<ArtifactRepairChange> propose_placement_change(const DigestSet& present, const std::string& digest,
                                                             const ArtifactPlacementObservation& observed) {
  if (!observed.placement || present.contains(digest)) return std::nullopt;
  if (observed.placement->availability != ArtifactAvailability::Local) return std::nullopt;
  ArtifactPlacement next = *observed.placement;
  next.availability = next.source == ArtifactSource::Proxy ? ArtifactAvailability::RemoteOnly
                                                           : ArtifactAvailability::Unavailable;
  return change_from(digest, observed, next, true);
}

asio::awaitable<std::expected<DigestSet, ArtifactRepairError>> until_cancelled(
    const std::optional<core::async::CancellationToken>& cancel, asio::awaitable<BlobResult<DigestSet>> op) {
  co_return co_await race_cancel<DigestSet>(cancel, std::move(op));
}

asio::awaitable<std::expected<BlobListPage, ArtifactRepairError>> until_cancelled(
    const std::optional<core::async::CancellationToken>& cancel, asio::awaitable<BlobResult<BlobListPage>> op) {
  co_return co_await race_cancel<BlobListPage>(cancel, std::move(op));
}

asio::awaitable<ArtifactRepairResult> run_artifact_placement_repair(storage::blob::BlobStorage blobs,
                                                                    storage::meta::AsyncMetaStore meta,
                                                                    std::size_t batch,
                                                                    std::optional<core::async::CancellationToken> cancel) {
  ArtifactRepairReport report;
  if (batch == 0 || batch > kMaxArtifactRepairBatch) {
    co_return std::unexpected(failure(ArtifactRepairError::invalid_batch(), report));
  }
  std::optional<core::async::SemaphorePermit> held;
  if (cancel) {
    using namespace asio::experimental::awaitable_operators;
    auto raced = co_await (blobs.repair_lock().lock() || cancel->cancelled());
    if (raced.index() == 1) co_return std::unexpected(failure(ArtifactRepairError::cancelled(), report));
    held.emplace(std::move(std::get<0>(raced)));
  } else {
    held.emplace(co_await blobs.repair_lock().lock());
  }
  auto content = co_await content_direction(blobs, meta, batch, cancel);
  if (!content) co_return std::unexpected(failure(std::move(content.error()), report));
  report.content = *content;
  auto placement = co_await placement_direction(blobs, meta, batch, cancel);
  if (!placement) co_return std::unexpected(failure(std::move(placement.error()), report));
  report.placement = *placement;
  co_return report;
}

}  // namespace didiz::driver::repair
