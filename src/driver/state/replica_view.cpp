// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/state/replica_view.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "core/try.hpp"
#include "driver/state/app_state.hpp"
#include "log/log.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::driver::state {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "didiz_driver::state";

std::string join_chain(const core::Error& e) { return fmt::format("{}", fmt::join(e.chain(), ": ")); }

}  // namespace

storage::meta::MetaResult<std::uint64_t> lowest_derived_view_frontier(const storage::meta::MetaStore& store,
                                                                      const std::vector<std::string>& views) {
  if (views.empty()) return 0;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(storage::meta::tables::kDerivedViewFrontier));
  if (!table) return 0;
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  for (const std::string& view : views) {
    auto serial = DIDIZ_TRY(table->get_u64(view));
    lowest = std::min(lowest, serial.value_or(0));
  }
  return lowest;
}

asio::awaitable<std::optional<std::string>> AppStateReplicaObserver::refresh(std::vector<std::string> names,
                                                                             bool force) {
  auto job = [state = state_, names = std::move(names), force]() -> std::optional<std::string> {
    const ServingCore& core = *state->core();
    std::set<std::string, std::less<>> covered;
    std::optional<std::string> failure;
    // Every view runs, whatever the others answered; the last failure is kept.
    for (const auto& [name, view] : state->replica_views()) {
      auto applied = view->apply(core, names);
      if (applied) {
        covered.insert(applied->begin(), applied->end());
      } else {
        failure = applied.error().message();
      }
    }
    const bool stale =
        force || std::any_of(names.begin(), names.end(), [&](const std::string& n) { return !covered.contains(n); });
    if (stale && core.search) core.search->mark_stale();
    return failure;
  };
  auto handle = pool_->spawn(std::move(job));
  auto outcome = co_await handle.join();
  if (!outcome) co_return std::optional<std::string>("replica view refresh did not finish");
  co_return std::move(*outcome);
}

asio::awaitable<void> AppStateReplicaObserver::reset_revocations(const std::vector<std::string>* keys) {
  std::optional<core::async::SemaphorePermit> permit;
  if (revocations_.gate) {
    auto locked = co_await revocations_.gate->lock();
    permit.emplace(std::move(locked));
    revocations_.gate->reset_locked();
  }
  if (keys) {
    if (revocations_.invalidate_digest) {
      for (const std::string& key : *keys) revocations_.invalidate_digest(key);
    }
  } else if (revocations_.invalidate_all) {
    revocations_.invalidate_all();
  }
}

asio::awaitable<void> AppStateReplicaObserver::on_page_applied(ReplicaChangePage page, std::vector<std::string> names) {
  if (page.changes == 0) co_return;
  DIDIZ_INFO(kTarget, "replica page applied", {"changes", page.changes}, {"serial", page.serial},
             {"primary_serial", page.primary_serial});
  const bool revoked = !page.revocation_keys.empty();
  if (revoked) co_await reset_revocations(&page.revocation_keys);
  std::optional<std::string> blocked = co_await refresh(std::move(names), revoked);
  if (blocked) {
    DIDIZ_WARN(kTarget, "replica view rebuild blocked the frontier", {"view", *blocked}, {"serial", page.serial});
    co_return;
  }
  const ServingCore& core = *state_->core();
  if (!core.meta) co_return;
  auto advance = [store = *core.meta, serial = page.serial]() {
    return store.advance_derived_view_frontier(kSearchViewName, serial);
  };
  auto handle = pool_->spawn(std::move(advance));
  auto outcome = co_await handle.join();
  std::optional<std::string> error;
  if (!outcome) {
    error = "the frontier write did not finish";
  } else if (!*outcome) {
    error = outcome->error().text();
  }
  if (error) {
    DIDIZ_ERROR(kTarget, "recording the replica view frontier failed", {"error", *error}, {"serial", page.serial});
  }
}

asio::awaitable<void> AppStateReplicaObserver::on_blob_commit_applied(std::vector<ReplicaBlobCommit> commits) {
  if (commits.empty()) co_return;
  std::vector<std::string> names;
  bool unnamed = false;
  for (ReplicaBlobCommit& commit : commits) {
    if (commit.resource_names.empty()) unnamed = true;
    for (std::string& name : commit.resource_names) names.push_back(std::move(name));
  }
  DIDIZ_INFO(kTarget, "replica blob commit applied", {"blobs", commits.size()}, {"named", names.size()},
             {"unnamed", unnamed});
  std::optional<std::string> blocked = co_await refresh(std::move(names), unnamed);
  if (blocked) DIDIZ_WARN(kTarget, "replica view rebuild blocked after a blob commit", {"view", *blocked});
}

asio::awaitable<void> AppStateReplicaObserver::invalidate_derived_state() {
  const ServingCore& core = *state_->core();
  // Index caches and resource tickets first, then the revocation answers: the
  // two locks are never held together.
  core.reset_serving_caches();
  co_await reset_revocations(nullptr);
  if (core.search) core.search->mark_stale();
}

asio::awaitable<std::optional<std::string>> AppStateReplicaObserver::rebuild_derived_views(std::uint64_t serial) {
  auto job = [state = state_]() -> core::Status {
    const ServingCore& core = *state->core();
    if (!core.search) return {};
    return core.search->rebuild(core, kReplicaRebuildBatch);
  };
  auto handle = pool_->spawn(std::move(job));
  auto outcome = co_await handle.join();
  if (!outcome) co_return std::optional<std::string>("the search rebuild did not finish");
  if (!*outcome) co_return join_chain(outcome->error());
  publish_view_frontier(serial);
  co_return std::nullopt;
}

asio::awaitable<std::uint64_t> AppStateReplicaObserver::derived_view_frontier() {
  auto job = [state = state_]() -> std::uint64_t {
    const ServingCore& core = *state->core();
    if (!core.meta) return 0;
    auto lowest = lowest_derived_view_frontier(*core.meta, core.derived_view_names);
    return lowest ? *lowest : 0;
  };
  auto handle = pool_->spawn(std::move(job));
  auto outcome = co_await handle.join();
  co_return outcome ? *outcome : 0;
}

void AppStateReplicaObserver::publish_view_frontier(std::uint64_t serial) {
  const ServingCore& core = *state_->core();
  if (core.distributed && core.distributed->view_frontier_channel) core.distributed->view_frontier_channel->send(serial);
}

}  // namespace didiz::driver::state
