// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The project page read-through of a proxy index against nginx (static pages
// with its own ETag and 304) and the scripted fault server.

#include "ecosystem/pypi/cache/page_fetch.hpp"
#include "ecosystem/pypi/cache/revalidation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "ecosystem/pypi/store/cached_pages.hpp"
#include "events/log_capture.hpp"
#include "ecosystem/pypi/cache/page_fetch_support.hpp"

namespace didiz::pypi {
namespace {

namespace ts = test_support;
namespace asio = boost::asio;
using events::test_support::log_capture;

// nginx writes a quote in its log as \x22.
std::string logged(const std::string& value) {
  std::string out;
  for (char c : value) out += c == '"' ? std::string("\\x22") : std::string(1, c);
  return out;
}

std::string status_text(const PypiError& e) { return std::to_string(e.status_code({})) + " " + e.display(); }

class NginxPages : public ::testing::Test {
 protected:
  ts::PlainNginx nginx;
};

TEST_F(NginxPages, FreshCopyServesLocallyAndA304RenewsOnlyTheOverlay) {
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  ts::ProxyHarness h({nginx.base(nginx.a())});

  auto first = h.read("demo");
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->files.at(0).filename, "demo-1.0.tar.gz");
  auto stored = h.stored("demo");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->header.source, nginx.base(nginx.a()));
  ASSERT_TRUE(stored->header.etag.has_value());
  EXPECT_EQ(stored->header.fetched_at_unix, h.now());
  EXPECT_EQ(stored->header.content_type, "application/vnd.pypi.simple.v1+json");
  ASSERT_EQ(nginx.requests(nginx.a()).size(), 1u);
  EXPECT_NE(nginx.requests(nginx.a())[0].find("inm=-"), std::string::npos);

  // Within the window nothing is asked.
  h.advance(299);
  ASSERT_TRUE(h.read("demo").has_value());
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);

  // Stale: revalidated with the stored ETag; nginx answers 304.
  const auto row_before = h.raw_page_row("demo");
  h.advance(1);
  auto again = h.read("demo");
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(**again, **first);
  auto log = nginx.requests(nginx.a());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("inm=" + logged(*stored->header.etag)), std::string::npos) << log[1];
  EXPECT_EQ(h.raw_page_row("demo"), row_before);  // the page row itself is untouched
  auto renewed = h.stored("demo");
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->header.fetched_at_unix, h.now());
  EXPECT_EQ(renewed->body, stored->body);

  // Fresh again after the overlay.
  h.advance(10);
  ASSERT_TRUE(h.read("demo").has_value());
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 2u);
  EXPECT_EQ(h.services.serving->fetch_gates().size(), 0u);
}

TEST_F(NginxPages, ConcurrentReadersOfOnePageMakeOneUpstreamRequest) {
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  ts::ProxyHarness h({nginx.base(nginx.a())});
  std::vector<std::future<PageReadResult>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(asio::co_spawn(h.rt.context(), read_through_project_page(h.services, "proxy", "demo"),
                                     asio::use_future));
  }
  for (auto& r : readers) {
    auto got = r.get();
    ASSERT_TRUE(got.has_value()) << got.error().display();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->name, "demo");
  }
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);
  EXPECT_EQ(h.services.serving->fetch_gates().size(), 0u);
}

TEST_F(NginxPages, ValidatorsGoOnlyToTheUpstreamThatProducedTheCopy) {
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  // The copy came from B with an ETag; the route's only upstream is A.
  ts::ProxyHarness h({nginx.base(nginx.a())});
  CachedIndex copy;
  copy.header.source = nginx.base(nginx.b());
  copy.header.etag = "\"from-b\"";
  copy.header.fetched_at_unix = h.now() - 1000;
  copy.header.content_type = "application/vnd.pypi.simple.v1+json";
  copy.body = ts::demo_page_json("demo", "old-0.1.tar.gz");
  h.store_page("demo", copy);

  auto got = h.read("demo");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ((*got)->files.at(0).filename, "demo-1.0.tar.gz");
  auto a_log = nginx.requests(nginx.a());
  ASSERT_EQ(a_log.size(), 1u);
  EXPECT_NE(a_log[0].find("inm=-"), std::string::npos) << a_log[0];

  // Now the copy is A's: the next revalidation carries A's own ETag.
  auto stored = h.stored("demo");
  ASSERT_TRUE(stored && stored->header.etag);
  h.advance(301);
  ASSERT_TRUE(h.read("demo").has_value());
  a_log = nginx.requests(nginx.a());
  ASSERT_EQ(a_log.size(), 2u);
  EXPECT_NE(a_log[1].find("inm=" + logged(*stored->header.etag)), std::string::npos) << a_log[1];
  EXPECT_TRUE(nginx.requests(nginx.b()).empty());
}

// Twenty readers of a page past its freshness but within its stale window are
// all answered with the stored copy; one background refresh asks nginx.
TEST_F(NginxPages, StaleCopyIsAnsweredAtOnceWhileOneTaskRevalidates) {
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  ts::ProxyHarness h({nginx.base(nginx.a())}, false, 300, 3600);
  CachedIndex old;
  old.header.source = nginx.base(nginx.a());
  old.header.fetched_at_unix = h.now() - 400;
  old.body = ts::demo_page_json("demo", "old-0.1.tar.gz");
  h.store_page("demo", old);
  auto shared = std::make_shared<const PageFetchServices>(h.services);

  std::vector<std::future<PageRecordResult>> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(asio::co_spawn(h.rt.context(), load_page_serving_stale(shared, "proxy", "demo"),
                                     asio::use_future));
  }
  for (auto& r : readers) {
    auto got = r.get();
    ASSERT_TRUE(got.has_value()) << got.error().display();
    ASSERT_TRUE(got->has_value());
  }
  // The refresh ends by itself; wait for its gate to leave the map.
  while (h.services.serving->fetch_gates().size() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);
  auto refreshed = h.stored("demo");
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->header.fetched_at_unix, h.now());
  auto fresh = h.rt.run(load_page_serving_stale(shared, "proxy", "demo"));
  ASSERT_TRUE(fresh.has_value() && fresh->has_value());
  EXPECT_EQ(load_cached_project_page(**fresh)->files.at(0).filename, "demo-1.0.tar.gz");
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);

  // Past the stale window nothing is answered from the store.
  h.advance(300 + 3600);
  auto too_old = h.rt.run(load_page_serving_stale(shared, "proxy", "demo"));
  ASSERT_TRUE(too_old.has_value());
  EXPECT_FALSE(too_old->has_value());
}

TEST_F(NginxPages, OfflineIndexNeverAsksItsUpstream) {
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  ts::ProxyHarness h({nginx.base(nginx.a())}, /*offline=*/true);
  auto missing = h.read("demo");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(status_text(missing.error()), "503 offline mode has no cached project page");

  CachedIndex old;
  old.header.source = nginx.base(nginx.a());
  old.header.fetched_at_unix = h.now() - 10'000'000;  // far past any window
  old.body = ts::demo_page_json("demo", "old-0.1.tar.gz");
  h.store_page("demo", old);
  auto got = h.read("demo");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ((*got)->files.at(0).filename, "old-0.1.tar.gz");
  EXPECT_TRUE(nginx.requests(nginx.a()).empty());
}

// Primary fails with 503 (after the client's own retries), the fallback
// answers: one warning naming the primary, its page stored, marks 2 and 1.
TEST_F(NginxPages, PrimaryFailureFallsBackOnce) {
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  didiz::test_support::PeerProcess fault({"python3", didiz::test_support::fixture_path("fault_server.py")});
  const std::string primary = "http://127.0.0.1:" + std::to_string(fault.port()) + "/seq/down/503/";
  ts::ProxyHarness h({primary, nginx.base(nginx.a())});
  log_capture().clear();

  auto got = h.read("demo");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ((*got)->files.at(0).filename, "demo-1.0.tar.gz");
  auto warnings = log_capture().with_message("trying fallback");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text("upstream"), primary);
  EXPECT_EQ(warnings[0].text("project"), "demo");
  EXPECT_EQ(h.source(0).clients[0].health.load(), 2);
  EXPECT_EQ(h.source(1).clients[0].health.load(), 1);
  EXPECT_EQ(h.stored("demo")->header.source, nginx.base(nginx.a()));
}

// A change on the proxy bumps its own ticket and those of the virtual indexes
// over it (directly or through another virtual index), and no other.
TEST(IndexMutations, TicketsOfTheIndexAndEveryIndexComposedFromItAreBumped) {
  ts::ProxyHarness h({"http://127.0.0.1:9/simple/"});
  auto indexes = std::make_shared<std::vector<config::resolve::ResolvedIndex>>(*h.services.indexes);
  config::resolve::ResolvedIndex outer;
  outer.name = "outer";
  outer.route = "outer";
  outer.kind = config::resolve::VirtualIndex{{"all"}, std::nullopt};
  indexes->push_back(outer);
  config::resolve::ResolvedIndex other;
  other.name = "other";
  other.route = "other";
  other.kind = config::resolve::HostedIndex{};
  indexes->push_back(other);
  h.services.indexes = indexes;
  auto& tickets = h.services.serving->tickets();
  std::map<std::string, std::string> before;
  for (const char* route : {"proxy", "all", "outer", "other"}) before[route] = tickets.charge(route, "flask", "json");
  const std::string unrelated = tickets.charge("proxy", "django", "json");

  notify_index_mutation(h.services, "proxy", "flask");
  for (const char* route : {"proxy", "all", "outer"}) EXPECT_NE(tickets.charge(route, "flask", "json"), before[route]) << route;
  EXPECT_EQ(tickets.charge("other", "flask", "json"), before["other"]);
  EXPECT_EQ(tickets.charge("proxy", "django", "json"), unrelated);
}

class FaultPages : public ::testing::Test {
 protected:
  didiz::test_support::PeerProcess fault{{"python3", didiz::test_support::fixture_path("fault_server.py")}};
  std::string base(const std::string& key, const std::string& codes) const {
    return "http://127.0.0.1:" + std::to_string(fault.port()) + "/seq/" + key + "/" + codes + "/";
  }
};

TEST_F(FaultPages, UpstreamNotFoundIsRememberedForThirtySeconds) {
  ts::ProxyHarness h({base("nf", "404")});
  CachedIndex old;
  old.header.fetched_at_unix = h.now() - 1000;
  old.body = ts::demo_page_json("demo", "old-0.1.tar.gz");
  h.store_page("demo", old);

  auto first = h.read("demo");
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(ts::fault_count(fault.port(), "nf"), 1);
  EXPECT_FALSE(h.stored("demo").has_value());  // the stored page went with the 404
  EXPECT_EQ(h.services.serving->fetch_gates().size(), 0u);

  h.advance(29);
  auto second = h.read("demo");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(ts::fault_count(fault.port(), "nf"), 1);

  h.advance(1);
  ASSERT_TRUE(h.read("demo").has_value());
  EXPECT_EQ(ts::fault_count(fault.port(), "nf"), 2);
}

// An upstream 429 (or 5xx) answers a copy within its stale window, else its
// own error; a copy past the window is not served.
TEST_F(FaultPages, FailedRefreshServesStaleCopyOnlyWithinItsWindow) {
  struct Case {
    std::string codes;
    std::int64_t max_stale;
    std::int64_t age;
    bool stored;
    std::string expect;  // "page" or the error's status and client text
  };
  const std::vector<Case> cases = {
      {"429", 0, 10'000'000, true, "page"},
      {"429", 100, 350, true, "page"},
      {"429", 100, 400, true, "429 upstream rate limit exceeded"},
      {"429", 0, 0, false, "429 upstream rate limit exceeded"},
      {"503", 0, 10'000, true, "page"},
      {"403", 100, 400, true, "502 upstream unreachable and nothing cached"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes + " age " + std::to_string(c.age));
    const std::string key = "stale" + std::to_string(n++);
    ts::ProxyHarness h({base(key, c.codes)}, false, 300, c.max_stale);
    if (c.stored) {
      CachedIndex old;
      old.header.fetched_at_unix = h.now() - c.age;
      old.body = ts::demo_page_json("demo", "old-0.1.tar.gz");
      h.store_page("demo", old);
    }
    log_capture().clear();
    auto got = h.read("demo");
    if (c.expect == "page") {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ((*got)->files.at(0).filename, "old-0.1.tar.gz");
      auto warned = log_capture().with_message("upstream errored; serving stale page");
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].text("status"), c.codes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(status_text(got.error()).substr(0, c.expect.size()), c.expect);
    }
    EXPECT_EQ(h.services.serving->fetch_gates().size(), 0u);
  }
}

TEST_F(FaultPages, RefusedAdmissionAnswers429WithoutAskingAndKeepsNoGate) {
  ts::ProxyHarness h({base("adm", "200")});
  CachedIndex old;  // a stale copy is never served in place of a refusal
  old.header.fetched_at_unix = h.now() - 1000;
  old.body = ts::demo_page_json("demo", "old-0.1.tar.gz");
  h.store_page("demo", old);
  h.services.admission = std::make_shared<const driver::rate_limit::UpstreamAdmission>(
      driver::rate_limit::UpstreamAdmission::build({{"proxy", 1}}, core::async::Semaphore("no tickets", 0)));
  auto got = h.read("demo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), PypiError::Kind::RateLimited);
  EXPECT_EQ(got.error().status_code({}), 429);
  EXPECT_EQ(error_retry_after(got.error()), "30");
  EXPECT_EQ(ts::fault_count(fault.port(), "adm"), 0);
  EXPECT_EQ(h.services.serving->fetch_gates().size(), 0u);
}

TEST_F(FaultPages, TransportFailureWithoutCopyIsUpstreamError) {
  ts::ProxyHarness h({"http://127.0.0.1:" + std::to_string(fault.port()) + "/reset/"});
  auto got = h.read("demo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), PypiError::Kind::Upstream);
  EXPECT_EQ(got.error().status_code({}), 502);
  EXPECT_EQ(h.source(0).clients[0].health.load(), 2);
}

}  // namespace
}  // namespace didiz::pypi
