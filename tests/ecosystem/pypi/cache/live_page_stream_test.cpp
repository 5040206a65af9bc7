// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A JSON page streamed from an upstream that pauses after the page's head
// until the test lets it go on: the client has the head before the upstream
// has sent the rest, the page is stored and cached once it ends, and a client
// that goes away mid-page leaves nothing behind.

#include "ecosystem/pypi/cache/live_page_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ecosystem/pypi/cache/page_fetch_support.hpp"

namespace didiz::pypi {
namespace {

namespace ts = test_support;
namespace asio = boost::asio;

class PausedUpstream : public ::testing::Test {
 protected:
  PausedUpstream()
      : dir_(std::filesystem::temp_directory_path() / ("didiz-paused-" + std::to_string(::getpid()))),
        made_(std::filesystem::create_directories(dir_)),
        server_({"python3", std::string(DIDIZ_SOURCE_DIR) + "/tests/ecosystem/pypi/cache/paused_page_server.py",
                 dir_.string()}),
        h_({"http://127.0.0.1:" + std::to_string(server_.port()) + "/simple/"}),
        services_(std::make_shared<const PageFetchServices>(h_.services)) {}
  ~PausedUpstream() override { std::filesystem::remove_all(dir_); }

  void let_go(const std::string& project) { std::ofstream(dir_ / (project + ".go")).put('\n'); }
  int requests(const std::string& project) const {
    std::ifstream f(dir_ / "requests");
    int n = 0;
    for (std::string line; std::getline(f, line);) n += line == project;
    return n;
  }
  std::string cache_key(const std::string& project) const {
    return services_->serving->tickets().charge("proxy", project, "json");
  }

  // Opens the page under its gate and upstream answer, as a request would.
  asio::awaitable<std::expected<LivePageOutcome, PypiError>> open(std::string project) {
    auto gate = std::make_shared<index::FetchGateGuard>(
        index::acquire_resource_fetch_gate(services_->serving->fetch_gates(), page_key("proxy", project)));
    core::async::SemaphorePermit lock = co_await index::index_serving_guard(*gate);
    auto opened = co_await open_upstream_page(h_.source(0), project, {});
    EXPECT_TRUE(opened.has_value());
    LivePageInput input{services_, "proxy", project, "proxy", "json",
                        build_page_transform_context({}, "proxy", project, {}, {}, {}), std::move(*opened), false,
                        LivePageHold{std::move(gate), std::move(lock), {}}};
    co_return co_await live_page_stream(std::move(input));
  }
  // Drops a stream on the runtime, as a server drops a finished or abandoned body.
  void drop(std::unique_ptr<LivePageStream> stream) { h_.rt.run(drop_on_runtime(std::move(stream))); }
  static asio::awaitable<int> drop_on_runtime(std::unique_ptr<LivePageStream> stream) {
    stream.reset();
    co_return 0;
  }
  std::optional<std::string> next(LivePageStream& stream) {
    auto got = h_.rt.run(stream.next());
    EXPECT_TRUE(got.has_value()) << got.error().display();
    return got ? *got : std::nullopt;
  }

  std::filesystem::path dir_;
  bool made_;
  didiz::test_support::PeerProcess server_;
  ts::ProxyHarness h_;
  std::shared_ptr<const PageFetchServices> services_;
};

TEST_F(PausedUpstream, HeadReachesTheClientBeforeTheUpstreamEndsAndThePageIsStoredAfter) {
  auto outcome = h_.rt.run(open("demo"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(outcome->streaming);
  auto first = next(*outcome->stream);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("\"meta\""), std::string::npos) << *first;
  EXPECT_NE(first->find("\"project-status\""), std::string::npos) << *first;
  // The upstream still waits for its go: nothing is stored yet, the gate is held.
  EXPECT_FALSE(h_.stored("demo").has_value());
  EXPECT_EQ(services_->serving->fetch_gates().size(), 1u);

  let_go("demo");
  std::string served = *first;
  while (auto piece = next(*outcome->stream)) served += *piece;
  drop(std::move(outcome->stream));

  auto stored = h_.stored("demo");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->header.fetched_at_unix, h_.now());
  auto cached = services_->serving->cached_page(cache_key("demo"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached->body, served);  // the cache holds exactly the bytes served
  EXPECT_EQ(services_->serving->fetch_gates().size(), 0u);

  // The stored page, rewritten as a later answer from the store would be, is
  // the document the client read.
  auto from_store = deserialize_incoming_detail(stored->body);
  ASSERT_TRUE(from_store.has_value()) << from_store.error().message();
  SimpleJsonTransformer again(build_page_transform_context({}, "proxy", "demo", {}, {}, {}),
                              std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string replayed;
  ASSERT_TRUE(transform_simple_json_stream(again, stored->body, replayed).has_value());
  ASSERT_TRUE(finish_simple_json_stream(std::move(again)).has_value());
  auto served_model = deserialize_incoming_detail(served);
  auto replayed_model = deserialize_incoming_detail(replayed);
  ASSERT_TRUE(served_model.has_value() && replayed_model.has_value());
  EXPECT_EQ(*served_model, *replayed_model);
  EXPECT_EQ(served_model->files.size(), 5u);
  EXPECT_EQ(requests("demo"), 1);
}

TEST_F(PausedUpstream, ClientGoneMidPageStoresNothingAndTheNextRequestFetches) {
  auto outcome = h_.rt.run(open("gone"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(outcome->streaming);
  ASSERT_TRUE(next(*outcome->stream).has_value());
  drop(std::move(outcome->stream));  // the client went away
  EXPECT_EQ(services_->serving->fetch_gates().size(), 0u);
  let_go("gone");
  EXPECT_FALSE(h_.stored("gone").has_value());
  EXPECT_FALSE(services_->serving->cached_page(cache_key("gone")).has_value());

  auto again = h_.rt.run(open("gone"));
  ASSERT_TRUE(again.has_value()) << again.error().display();
  while (next(*again->stream)) {
  }
  drop(std::move(again->stream));
  EXPECT_EQ(requests("gone"), 2);
  EXPECT_TRUE(h_.stored("gone").has_value());
}

TEST_F(PausedUpstream, UpstreamResetMidPageCutsTheAnswerAndStoresNothing) {
  auto outcome = h_.rt.run(open("reset"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(outcome->streaming);
  ASSERT_TRUE(next(*outcome->stream).has_value());
  let_go("reset");
  std::optional<PypiError> cut;
  for (;;) {
    auto got = h_.rt.run(outcome->stream->next());
    if (!got) {
      cut = got.error();
      break;
    }
    ASSERT_TRUE(got->has_value()) << "the page ended without an error";
  }
  EXPECT_EQ(cut->kind(), PypiError::Kind::Upstream);
  drop(std::move(outcome->stream));
  EXPECT_FALSE(h_.stored("reset").has_value());
  EXPECT_FALSE(services_->serving->cached_page(cache_key("reset")).has_value());
  EXPECT_EQ(services_->serving->fetch_gates().size(), 0u);
}

}  // namespace
}  // namespace didiz::pypi
