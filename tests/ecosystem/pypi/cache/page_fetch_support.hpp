#pragma once
// A proxy index's page read-through against real upstreams on loopback:
// nginx serving simple-API JSON pages as static files (so ETag and 304 are
// nginx's own), and the scripted fault server. Time is the serving state's
// clock, moved by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/blocking_pool.hpp"
#include "ecosystem/pypi/cache/page_fetch.hpp"
#include "ecosystem/pypi/cache/page_rows.hpp"
#include "ecosystem/pypi/store/cached_pages.hpp"
#include "fixtures/upstream/peer_process.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"
#include "upstream/nginx_peer.hpp"
#include "upstream/support.hpp"

namespace didiz::pypi::test_support {

namespace ut = upstream::test_support;

inline std::string demo_page_json(std::string_view name, std::string_view file) {
  return std::string(R"({"meta":{"api-version":"1.0"},"name":")") + std::string(name) +
         R"(","files":[{"filename":")" + std::string(file) + R"(","url":")" + std::string(file) +
         R"(","hashes":{"sha256":")" + std::string(64, 'a') + R"("}}]})";
}

// nginx on two plain-HTTP ports sharing one root of simple pages
// (<root>/simple/<project>/index.json, typed as simple-API JSON). The access
// log records "<port> <uri> inm=<If-None-Match>".
class PlainNginx {
 public:
  PlainNginx() {
    dir_ = std::filesystem::temp_directory_path() / ("didiz-page-nginx-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "root" / "simple");
    std::filesystem::create_directories(dir_ / "logs");
    a_ = ut::free_port();
    b_ = ut::free_port();
    std::string d = dir_.string();
    std::string conf;
    if (::getuid() == 0) conf += "user root;\n";
    conf += "worker_processes 1;\ndaemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
            "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
            "  log_format probe '$server_port $request_uri inm=$http_if_none_match';\n"
            "  access_log " + d + "/logs/access.log probe;\n"
            "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
            "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d +
            "/scgi;\n  types { }\n  default_type application/vnd.pypi.simple.v1+json;\n";
    for (int port : {a_, b_}) {
      conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d +
              "/root;\n    index index.json;\n  }\n";
    }
    conf += "}\n";
    ut::write_text(dir_ / "nginx.conf", conf);
    proc_ = std::make_unique<didiz::test_support::PeerProcess>(
        std::vector<std::string>{"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string(), "-e",
                                 (dir_ / "logs" / "error.log").string()},
        false);
    ut::wait_for_port(a_);
    ut::wait_for_port(b_);
  }
  ~PlainNginx() {
    proc_.reset();
    std::filesystem::remove_all(dir_);
  }

  void put_page(const std::string& project, const std::string& body) {
    std::filesystem::create_directories(dir_ / "root" / "simple" / project);
    ut::write_text(dir_ / "root" / "simple" / project / "index.json", body);
  }
  std::string base(int port) const { return "http://127.0.0.1:" + std::to_string(port) + "/simple/"; }
  int a() const { return a_; }
  int b() const { return b_; }
  // The access log lines for `port`.
  std::vector<std::string> requests(int port) const {
    std::vector<std::string> out;
    std::string log = ut::read_text(dir_ / "logs" / "access.log");
    std::string prefix = std::to_string(port) + " ";
    std::size_t at = 0;
    while (at < log.size()) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  int a_ = 0, b_ = 0;
  std::unique_ptr<didiz::test_support::PeerProcess> proc_;
};

// One proxy index "proxy" (route "proxy") over the given upstream base URLs,
// plus a virtual index "all" layered over it; a store in a scratch directory;
// the serving state on a clock the test moves.
class ProxyHarness {
 public:
  ProxyHarness(const std::vector<std::string>& upstream_bases, bool offline = false, std::int64_t ttl = 300,
               std::int64_t max_stale = 0)
      : store_(storage::meta::test_support::open_store(dir_)),
        pool_(core::async::BlockingPool::Options{4, "test-store"}) {
    services.store = std::make_shared<const storage::meta::AsyncMetaStore>(store_, pool_);
    auto now = now_;
    services.serving = std::make_shared<index::IndexServingState>(1 << 20, ttl, [now] { return now->load(); });
    services.cache_ttl_secs = ttl;
    services.max_stale_secs = max_stale;
    auto indexes = std::make_shared<std::vector<config::resolve::ResolvedIndex>>();
    config::resolve::ResolvedIndex proxy;
    proxy.name = "proxy";
    proxy.route = "proxy";
    proxy.ecosystem = "pypi";
    config::resolve::UpstreamBackedIndex backed;
    backed.fallback = true;
    backed.offline = offline;
    proxy.kind = backed;
    indexes->push_back(proxy);
    config::resolve::ResolvedIndex all;
    all.name = "all";
    all.route = "all";
    all.ecosystem = "pypi";
    all.kind = config::resolve::VirtualIndex{{"proxy"}, std::nullopt};
    indexes->push_back(all);
    services.indexes = indexes;
    std::vector<upstream::UpstreamSource> sources;
    for (std::size_t i = 0; i < upstream_bases.size(); ++i) {
      upstream::UpstreamSource source;
      source.name = "u" + std::to_string(i);
      source.clients.push_back(rt.client(upstream_bases[i], nullptr, {}, {"127.0.0.1"}));
      sources.push_back(std::move(source));
    }
    auto routes = upstream::UpstreamRoutes::build(std::move(sources), {}, {}, {});
    EXPECT_TRUE(routes.has_value());
    services.routes["proxy"] = std::make_shared<const upstream::UpstreamRoutes>(std::move(*routes));
  }

  PageReadResult read(const std::string& project) {
    return rt.run(read_through_project_page(services, "proxy", project));
  }
  std::optional<CachedIndex> stored(const std::string& project) {
    auto r = load_cached_index_page(store_, page_key("proxy", project));
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> raw_page_row(const std::string& project) {
    auto r = store_.read_driver_record(cached_page_key(page_key("proxy", project)));
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  void store_page(const std::string& project, const CachedIndex& page) {
    const std::string key = page_key("proxy", project);
    CachedPageWrite write{key, page, "proxy", project, project, "proxy", {}, {}, {}, {}, {}};
    ASSERT_TRUE(store_cached_page(store_, write).has_value());
  }
  const upstream::UpstreamSource& source(std::size_t i) const {
    return services.routes.at("proxy")->sources().at(i);
  }
  void advance(std::int64_t secs) { now_->fetch_add(secs); }
  std::int64_t now() const { return now_->load(); }

  ut::Runtime rt;
  PageFetchServices services;

 private:
  storage::meta::test_support::TempDir dir_;
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  storage::meta::MetaStore store_;
  core::async::BlockingPool pool_;
};

// The fault server's count of requests for a /seq/KEY/... path.
inline int fault_count(int port, const std::string& key) {
  std::string cmd = "curl -s http://127.0.0.1:" + std::to_string(port) + "/count/" + key;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[64] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return n == 0 ? -1 : std::atoi(buf);
}

}  // namespace didiz::pypi::test_support
