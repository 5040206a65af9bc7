#pragma once
// Keeping the serving state's derived views in step on a replica node.
//
// The distributed layer applies the writer's change pages and replicated blob
// commits to the local stores; everything the serving state derives from the
// metadata must then follow: the search index, the revocation gate's cached
// answer, the index registry's page cache, marks and resource tickets, and
// the ecosystems' own replica views. ReplicaApplyObserver is how the
// distributed layer asks for that, reads how far the derived views have
// caught up (their frontier) and forces a full rebuild.
//
// Thread-safety: the observer's operations may run from several replica
// workers at once while request handlers read the same caches. The blocking
// parts (the views, the search rebuild, frontier reads and writes) run on the
// blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/blocking_pool.hpp"
#include "core/error.hpp"
#include "driver/error.hpp"
#include "driver/revocation_gate.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::state {

class AppState;
struct ServingCore;

// The derived-view frontier key of the search index.
inline constexpr std::string_view kSearchViewName = "search";
// The batch size of a forced search rebuild.
inline constexpr std::size_t kReplicaRebuildBatch = 1000;

// A view an ecosystem derives from the metadata and refreshes on a replica.
class ReplicaView {
 public:
  virtual ~ReplicaView() = default;
  // Brings the view up to date for `changed` resource names: the names it has
  // covered (any order, duplicates collapse), or what blocked it (its text
  // names the cause). May block.
  virtual DriverResult<std::vector<std::string>> apply(const ServingCore& core,
                                                       const std::vector<std::string>& changed) const = 0;
};

// The search index as the replica observer drives it.
class DerivedSearchState {
 public:
  virtual ~DerivedSearchState() = default;
  // Marks the index stale so the next search rebuilds what it needs.
  virtual void mark_stale() const = 0;
  // Rebuilds from the metadata over the configured indexes, `batch` documents
  // at a time. Blocks.
  virtual core::Status rebuild(const ServingCore& core, std::size_t batch) const = 0;
};

// What the observer reads from an applied change page.
struct ReplicaChangePage {
  std::uint64_t changes = 0;
  std::vector<std::string> revocation_keys;  // digests whose revocation state changed
  std::uint64_t serial = 0;                  // the page's applied serial
  std::uint64_t primary_serial = 0;          // the writer's serial at the page
};

// One replicated blob with the resource names that reference it.
struct ReplicaBlobCommit {
  std::vector<std::string> resource_names;
};

class ReplicaApplyObserver {
 public:
  virtual ~ReplicaApplyObserver() = default;
  virtual boost::asio::awaitable<void> on_page_applied(ReplicaChangePage page, std::vector<std::string> names) = 0;
  virtual boost::asio::awaitable<void> on_blob_commit_applied(std::vector<ReplicaBlobCommit> commits) = 0;
  virtual boost::asio::awaitable<void> invalidate_derived_state() = 0;
  // None on success, else the rebuild failure's text.
  virtual boost::asio::awaitable<std::optional<std::string>> rebuild_derived_views(std::uint64_t serial) = 0;
  virtual boost::asio::awaitable<std::uint64_t> derived_view_frontier() = 0;
  virtual void publish_view_frontier(std::uint64_t serial) = 0;
};

// The observer over the shared AppState.
//
// on_page_applied: a page without changes does nothing. Otherwise revocation
// keys reset the revocation gate's cached answer under its lock; the views are
// refreshed (search is marked stale when the page listed revocation keys or a
// changed name is not covered by a view that succeeded); on success the
// "search" frontier advances to the page's serial, on a view failure it stays
// (warning "replica view rebuild blocked the frontier").
// on_blob_commit_applied: refreshes the views with every commit's names,
// forcing search stale when some commit has none; records no frontier.
// invalidate_derived_state: drops the index caches and tickets, resets the
// revocation gate, marks search stale.
// rebuild_derived_views: rebuilds search and publishes `serial`.
// derived_view_frontier: the lowest recorded serial among the core's derived
// view names (an unrecorded view counts 0; a read failure answers 0).
// publish_view_frontier: sends on the distributed context's channel, if any.
// The revocation state the observer invalidates: the gate's cached answer
// (reset under its lock) and the per-digest answers.
struct ReplicaRevocationHooks {
  std::shared_ptr<const RevocationGate> gate;               // null: nothing cached
  std::function<void(const std::string&)> invalidate_digest;  // null: no per-digest cache
  std::function<void()> invalidate_all;                       // null: no per-digest cache
};

class AppStateReplicaObserver final : public ReplicaApplyObserver {
 public:
  AppStateReplicaObserver(std::shared_ptr<const AppState> state, core::async::BlockingPool& pool,
                          ReplicaRevocationHooks revocations = {})
      : state_(std::move(state)), pool_(&pool), revocations_(std::move(revocations)) {}

  boost::asio::awaitable<void> on_page_applied(ReplicaChangePage page, std::vector<std::string> names) override;
  boost::asio::awaitable<void> on_blob_commit_applied(std::vector<ReplicaBlobCommit> commits) override;
  boost::asio::awaitable<void> invalidate_derived_state() override;
  boost::asio::awaitable<std::optional<std::string>> rebuild_derived_views(std::uint64_t serial) override;
  boost::asio::awaitable<std::uint64_t> derived_view_frontier() override;
  void publish_view_frontier(std::uint64_t serial) override;

 private:
  // Runs every view with `names` and decides search staleness; the last
  // failing view's text, if any. Runs on the pool.
  boost::asio::awaitable<std::optional<std::string>> refresh(std::vector<std::string> names, bool force);
  // Under the gate's lock: resets its answer, then drops `keys` (or every
  // answer when `keys` is none).
  boost::asio::awaitable<void> reset_revocations(const std::vector<std::string>* keys);

  std::shared_ptr<const AppState> state_;
  core::async::BlockingPool* pool_;
  ReplicaRevocationHooks revocations_;
};

// The lowest frontier among `views` (0 for a view without a row); blocks.
storage::meta::MetaResult<std::uint64_t> lowest_derived_view_frontier(const storage::meta::MetaStore& store,
                                                                      const std::vector<std::string>& views);

}  // namespace didiz::driver::state
