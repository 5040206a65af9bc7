// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The JSON page answer of a proxy index against nginx: a cold page comes from
// the upstream and is then answered from the page cache; a stale page is
// answered at once to every reader while one task revalidates it.

#include "ecosystem/pypi/cache/json_page_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "ecosystem/pypi/cache/page_fetch_support.hpp"

namespace didiz::pypi {
namespace {

namespace ts = test_support;
namespace asio = boost::asio;
using Outcome = JsonPageAnswer::Outcome;

// The whole body of an answer (a stream is read to its end on the runtime).
asio::awaitable<std::string> body_of(std::shared_ptr<const PageFetchServices> services, std::string project) {
  auto answer = co_await json_page_stream(services, "proxy", project, "json");
  EXPECT_TRUE(answer.has_value()) << answer.error().display();
  if (!answer) co_return std::string();
  if (answer->outcome != Outcome::kStreaming) co_return answer->body;
  std::string body;
  for (;;) {
    auto piece = co_await answer->stream->next();
    EXPECT_TRUE(piece.has_value());
    if (!piece || !piece->has_value()) break;
    body += **piece;
  }
  co_return body;
}

TEST(JsonPageAnswers, ColdPageComesFromTheUpstreamThenFromThePageCache) {
  ts::PlainNginx nginx;
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-1.0.tar.gz"));
  ts::ProxyHarness h({nginx.base(nginx.a())});
  auto services = std::make_shared<const PageFetchServices>(h.services);

  const std::string first = h.rt.run(body_of(services, "demo"));
  auto model = deserialize_incoming_detail(first);
  ASSERT_TRUE(model.has_value()) << first;
  EXPECT_EQ(model->files.at(0).filename, "demo-1.0.tar.gz");
  EXPECT_NE(model->files.at(0).url, "demo-1.0.tar.gz");  // rewritten to this index's file route
  EXPECT_TRUE(h.stored("demo").has_value());
  EXPECT_EQ(h.services.serving->fetch_gates().size(), 0u);

  EXPECT_EQ(h.rt.run(body_of(services, "demo")), first);
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);
  auto hosted = h.rt.run(json_page_stream(services, "all", "demo", "json"));
  ASSERT_TRUE(hosted.has_value());
  EXPECT_EQ(hosted->outcome, Outcome::kDeclined);
}

TEST(JsonPageAnswers, TwentyReadersOfAStalePageAreAnsweredAtOnceWithOneRevalidation) {
  ts::PlainNginx nginx;
  nginx.put_page("demo", ts::demo_page_json("demo", "demo-2.0.tar.gz"));
  ts::ProxyHarness h({nginx.base(nginx.a())}, false, 300, 3600);
  CachedIndex old;
  old.header.source = nginx.base(nginx.a());
  old.header.fetched_at_unix = h.now() - 400;
  old.body = ts::demo_page_json("demo", "demo-1.0.tar.gz");
  h.store_page("demo", old);
  auto services = std::make_shared<const PageFetchServices>(h.services);

  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(asio::co_spawn(h.rt.context(), body_of(services, "demo"), asio::use_future));
  }
  for (auto& r : readers) EXPECT_NE(r.get().find("demo-1.0.tar.gz"), std::string::npos);
  while (h.services.serving->fetch_gates().size() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);
  EXPECT_NE(h.rt.run(body_of(services, "demo")).find("demo-2.0.tar.gz"), std::string::npos);
  EXPECT_EQ(nginx.requests(nginx.a()).size(), 1u);
}

}  // namespace
}  // namespace didiz::pypi
