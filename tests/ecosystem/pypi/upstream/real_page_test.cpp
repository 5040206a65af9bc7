// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Project pages fetched from a static upstream (python's http.server on
// loopback) through the upstream client, checked and read like live pages.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "ecosystem/pypi/simple/render_html.hpp"
#include "ecosystem/pypi/upstream/html_page.hpp"
#include "ecosystem/pypi/upstream/simple_response.hpp"
#include "fixtures/upstream/peer_process.hpp"
#include "upstream/nginx_peer.hpp"
#include "upstream/send.hpp"
#include "upstream/support.hpp"

namespace didiz::pypi {
namespace {

namespace asio = boost::asio;
namespace ut = upstream::test_support;

struct Fetched {
  std::expected<SimpleResponseHead, upstream::UpstreamError> head;
  std::string body;
};

asio::awaitable<Fetched> fetch_page(const upstream::UpstreamClient& client, core::url::Url target) {
  const upstream::UpstreamClient* cp = &client;
  upstream::RequestFactory factory = [cp, target](const upstream::CredentialState& s) {
    upstream::UpstreamRequest r = upstream::upstream_request_on(*cp, upstream::ClientChoice::kDefault, "GET", target);
    upstream::apply_upstream_auth_header(r, *cp, s.credential.get());
    return r;
  };
  auto sent = co_await upstream::upstream_send_with_retry(client, std::move(factory), std::nullopt);
  if (!sent) co_return Fetched{std::unexpected(sent.error()), {}};
  Fetched out{parse_simple_response(*sent), {}};
  if (out.head) {
    auto body = co_await sent->body.collect(1 << 24);
    if (body) out.body = std::move(*body);
  }
  co_return out;
}

TEST(RealUpstreamPages, HtmlPageIsCheckedAndReadJsonFileIsRefused) {
  ut::Runtime rt;
  const auto dir = std::filesystem::temp_directory_path() / ("didiz-simple-pages-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "simple" / "demo");

  IncomingDetail page;
  page.name = "demo";
  page.meta = PageMeta{"1.0", "deprecated", "moved & renamed"};
  IncomingFile wheel;
  wheel.filename = "demo-1.0-py3-none-any.whl";
  wheel.url = "../../files/demo-1.0-py3-none-any.whl";
  wheel.hashes = {{"sha256", std::string(64, 'd')}};
  wheel.requires_python = ">=3.9";
  wheel.core_metadata = MetadataMarker::with_hashes({{"sha256", std::string(64, 'e')}});
  wheel.dist_info_metadata = wheel.core_metadata;
  IncomingFile sdist;
  sdist.filename = "demo 1.0.tar.gz";
  sdist.url = "https://files.example/demo%201.0.tar.gz";
  sdist.yanked = YankState::with_reason("broken <build>");
  page.files = {wheel, sdist};
  ut::write_text(dir / "simple" / "demo" / "index.html", render_simple_detail_html(page));
  ut::write_text(dir / "simple" / "jsonpkg.json", "{}");

  const int port = ut::free_port();
  didiz::test_support::PeerProcess server({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                      "--directory", dir.string()},
                                     false);
  ut::wait_for_port(port);
  const std::string base_text = "http://127.0.0.1:" + std::to_string(port) + "/simple/";
  auto client = rt.client(base_text, nullptr, {}, {"127.0.0.1"});

  auto target = upstream_project_url(client.base_url, "demo");
  ASSERT_TRUE(target.has_value());
  Fetched html = rt.run(fetch_page(client, *target));
  ASSERT_TRUE(html.head.has_value()) << html.head.error().display();
  EXPECT_EQ(html.head->status, 200);
  EXPECT_EQ(html.head->url, base_text + "demo/");
  EXPECT_EQ(html.head->content_length, html.body.size());
  EXPECT_TRUE(html.head->last_modified.has_value());
  EXPECT_EQ(html.head->cache_policy.must_revalidate, std::nullopt);

  auto read = parse_html_project_page("demo", html.body, *core::url::Url::parse(html.head->url));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  IncomingDetail expected = page;
  expected.files[0].url = "http://127.0.0.1:" + std::to_string(port) + "/files/demo-1.0-py3-none-any.whl";
  EXPECT_EQ(*read, expected);

  Fetched json = rt.run(fetch_page(client, *core::url::Url::parse(base_text + "jsonpkg.json")));
  ASSERT_FALSE(json.head.has_value());
  EXPECT_EQ(json.head.error().display(),
            "invalid upstream response: unsupported Simple API Content-Type application/json from " + base_text +
                "jsonpkg.json");

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace didiz::pypi
