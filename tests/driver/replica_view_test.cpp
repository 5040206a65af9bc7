#include "driver/state/replica_view.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver/state/app_state.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::state {
namespace {

namespace meta = storage::meta;

class View : public ReplicaView {
 public:
  View(std::vector<std::string> covers, std::optional<std::string> failure = std::nullopt)
      : covers_(std::move(covers)), failure_(std::move(failure)) {}
  DriverResult<std::vector<std::string>> apply(const ServingCore&,
                                               const std::vector<std::string>& changed) const override {
    seen.push_back(changed);
    if (failure_) return std::unexpected(DriverError::ecosystem(*failure_));
    return covers_;
  }
  mutable std::vector<std::vector<std::string>> seen;

 private:
  std::vector<std::string> covers_;
  std::optional<std::string> failure_;
};

class Search : public DerivedSearchState {
 public:
  void mark_stale() const override { ++stale; }
  core::Status rebuild(const ServingCore&, std::size_t batch) const override {
    batches.push_back(batch);
    if (fail) return core::fail("index directory is gone", "test");
    return {};
  }
  mutable int stale = 0;
  mutable std::vector<std::size_t> batches;
  bool fail = false;
};

struct Fixture {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  core::async::BlockingPool pool{{.threads = 2, .thread_name = "test-replica"}};
  std::shared_ptr<Search> search = std::make_shared<Search>();
  std::shared_ptr<AppState> state;
  std::map<std::string, std::shared_ptr<View>> views;
  std::optional<AppStateReplicaObserver> observer;
  std::shared_ptr<core::async::watch::Sender<std::uint64_t>> channel;

  explicit Fixture(std::vector<std::pair<std::string, std::shared_ptr<View>>> registered = {},
                   bool distributed = false, std::vector<std::string> view_names = {"search"}) {
    ServingCore core;
    core.meta = store;
    core.search = search;
    core.derived_view_names = std::move(view_names);
    core.index_serving = std::make_shared<index::IndexServingState>(1 << 20, 60, [] { return std::int64_t{1000}; });
    if (distributed) {
      auto context = std::make_shared<DistributedContext>();
      channel = std::make_shared<core::async::watch::Sender<std::uint64_t>>(core::async::watch::channel<std::uint64_t>(0).first);
      context->view_frontier_channel = channel;
      core.distributed = context;
    }
    state = std::make_shared<AppState>(std::move(core));
    auto ctx = state->local_runtime_install_context();
    EXPECT_TRUE(ctx);
    for (auto& [name, view] : registered) {
      ctx->register_replica_view(name, view);
      views[name] = view;
    }
    observer.emplace(state, pool);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return f.get();
  }
  std::optional<std::uint64_t> frontier(std::string_view view = "search") {
    auto txn = store.begin_read();
    auto table = txn->open_table(meta::tables::kDerivedViewFrontier);
    if (!*table) return std::nullopt;
    return *(*table)->get_u64(view);
  }
  void page(std::uint64_t changes, std::vector<std::string> revoked, std::uint64_t serial,
            std::vector<std::string> names) {
    run(observer->on_page_applied(ReplicaChangePage{changes, std::move(revoked), serial, serial + 1}, std::move(names)));
  }
};

TEST(ReplicaObserver, APageWithoutChangesDoesNothing) {
  auto view = std::make_shared<View>(std::vector<std::string>{"a"});
  Fixture f({{"v", view}});
  f.page(0, {"d1"}, 9, {"a"});
  EXPECT_TRUE(view->seen.empty());
  EXPECT_EQ(f.search->stale, 0);
  EXPECT_FALSE(f.frontier());
}

TEST(ReplicaObserver, CoveredNamesLeaveSearchAloneAndAdvanceTheFrontier) {
  auto one = std::make_shared<View>(std::vector<std::string>{"a"});
  auto two = std::make_shared<View>(std::vector<std::string>{"b", "a"});
  Fixture f({{"one", one}, {"two", two}});
  f.page(3, {}, 9, {"a", "b"});
  EXPECT_EQ(one->seen, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_EQ(f.search->stale, 0);
  EXPECT_EQ(f.frontier(), 9u);
  // An uncovered name marks search stale once; revocation keys always do.
  f.page(1, {}, 10, {"c", "d"});
  EXPECT_EQ(f.search->stale, 1);
  f.page(1, {"digest"}, 11, {"a"});
  EXPECT_EQ(f.search->stale, 2);
  EXPECT_EQ(f.frontier(), 11u);
}

TEST(ReplicaObserver, AFailingViewBlocksTheFrontierButEveryViewRuns) {
  auto failing = std::make_shared<View>(std::vector<std::string>{}, "first failure");
  auto later = std::make_shared<View>(std::vector<std::string>{}, "last failure");
  auto good = std::make_shared<View>(std::vector<std::string>{"a"});
  Fixture f({{"a-fail", failing}, {"b-good", good}, {"c-fail", later}});
  f.page(2, {}, 5, {"a"});
  EXPECT_EQ(failing->seen.size(), 1u);
  EXPECT_EQ(good->seen.size(), 1u);
  EXPECT_EQ(later->seen.size(), 1u);
  EXPECT_EQ(f.search->stale, 0);  // the successful view still covers "a"
  EXPECT_FALSE(f.frontier());
}

TEST(ReplicaObserver, BlobCommitsRefreshWithEveryNameAndNoFrontier) {
  auto view = std::make_shared<View>(std::vector<std::string>{"a", "b"});
  Fixture f({{"v", view}});
  f.run(f.observer->on_blob_commit_applied({}));
  EXPECT_TRUE(view->seen.empty());
  f.run(f.observer->on_blob_commit_applied({ReplicaBlobCommit{{"a"}}, ReplicaBlobCommit{{"b"}}}));
  EXPECT_EQ(view->seen.back(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.search->stale, 0);
  f.run(f.observer->on_blob_commit_applied({ReplicaBlobCommit{{"a"}}, ReplicaBlobCommit{{}}}));
  EXPECT_EQ(f.search->stale, 1);
  EXPECT_FALSE(f.frontier());
}

TEST(ReplicaObserver, InvalidationDropsTheServingCachesAndMarksSearchStale) {
  Fixture f;
  const ServingCore& core = *f.state->core();
  core.insert_page("p", index::CachedPage{std::make_shared<const std::string>("x"), 2000});
  core.mark_recent_event("e");
  f.run(f.observer->invalidate_derived_state());
  EXPECT_FALSE(core.cached_page("p"));
  EXPECT_FALSE(core.has_recent_event("e"));
  EXPECT_EQ(f.search->stale, 1);
}

TEST(ReplicaObserver, FrontierIsTheLowestOfTheDerivedViews) {
  Fixture f({}, false, {"search", "oci"});
  EXPECT_EQ(f.run(f.observer->derived_view_frontier()), 0u);
  ASSERT_TRUE(f.store.advance_derived_view_frontier("search", 7));
  EXPECT_EQ(f.run(f.observer->derived_view_frontier()), 0u);  // "oci" was never recorded
  ASSERT_TRUE(f.store.advance_derived_view_frontier("oci", 12));
  EXPECT_EQ(f.run(f.observer->derived_view_frontier()), 7u);
}

TEST(ReplicaObserver, RebuildPublishesOnlyOnSuccessAndOnlyWithAChannel) {
  Fixture standalone;
  EXPECT_EQ(standalone.run(standalone.observer->rebuild_derived_views(4)), std::nullopt);
  EXPECT_EQ(standalone.search->batches, std::vector<std::size_t>{1000});
  standalone.observer->publish_view_frontier(5);  // nothing to publish on

  Fixture f({}, true);
  auto receiver = f.channel->subscribe();
  f.search->fail = true;
  EXPECT_EQ(f.run(f.observer->rebuild_derived_views(8)), "index directory is gone");
  EXPECT_FALSE(receiver.has_changed());
  f.search->fail = false;
  EXPECT_EQ(f.run(f.observer->rebuild_derived_views(9)), std::nullopt);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(receiver.borrow(), 9u);
}

}  // namespace
}  // namespace didiz::driver::state
