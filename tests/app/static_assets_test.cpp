#include "app/static_assets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace didiz::app {
namespace {

namespace fs = std::filesystem;

class StaticAssets : public ::testing::Test {
 protected:
  StaticAssets() {
    fs::create_directories(pkg / "sub");
    std::ofstream(pkg / "didiz_web.wasm").write("\0asm-bytes", 10);
    std::ofstream(pkg / "didiz_web.js") << "export {};";
    std::ofstream(dir.path() / "secret") << "outside";
    fs::create_symlink(dir.path() / "secret", pkg / "escape");
    fs::create_symlink("../../secret", pkg / "relative-escape");
    fs::create_symlink("didiz_web.js", pkg / "inner-link");
  }

  // The body text and content type of GET `target`, or "404".
  std::string get(std::string target) {
    auto router = static_asset_routes(dir.path() / "ui", pool);
    std::string out;
    boost::asio::io_context io;
    auto run = [&]() -> boost::asio::awaitable<void> {
      core::http::Request request;
      request.target = target;
      auto response = co_await router.dispatch(std::move(request));
      if (response.status != 200) {
        out = std::to_string(response.status);
        co_return;
      }
      out = std::string(response.headers.get("content-type").value_or("")) + " ";
      auto& file = response.body.file_range();
      char buf[64];
      for (;;) {
        auto n = file.read_next(buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
      }
    };
    boost::asio::co_spawn(io, std::move(run), boost::asio::detached);
    io.run();
    return out;
  }

  test_support::TempDir dir;
  fs::path pkg = dir.path() / "ui" / "pkg";
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{1, "test-pool"});
};

TEST_F(StaticAssets, OpensOnlyPlainNamesBeneathThePackageDirectory) {
  struct Case {
    std::string path;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"didiz_web.js", true},        {"inner-link", true},      {"../secret", false},
      {"%2e%2e/secret", false},      {"sub/..%2F..%2Fsecret", false}, {"sub%2F..", false},
      {"escape", false},             {"relative-escape", false}, {"didiz_web.js%00", false},
      {"sub", false},                {"missing.js", false},     {"", false},
      {"./didiz_web.js", false},     {"sub//x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_asset_beneath(pkg, c.path).has_value(), c.opens) << c.path;
  }
}

TEST_F(StaticAssets, RoutesAnswerTheWasmUnderTheBgNameAndRefuseEscapes) {
  EXPECT_EQ(get("/pkg/didiz_web_bg.wasm"), std::string("application/wasm ") + std::string("\0asm-bytes", 10));
  EXPECT_EQ(get("/pkg/didiz_web.js"), "text/javascript export {};");
  EXPECT_EQ(get("/pkg/../secret"), "404");
  EXPECT_EQ(get("/pkg/%2e%2e/secret"), "404");
  EXPECT_EQ(get("/pkg/escape"), "404");
  EXPECT_EQ(get("/pkg/nothing-here"), "404");
  EXPECT_EQ(get("/pkg"), "404");
  EXPECT_EQ(asset_content_type("README"), "application/octet-stream");
}

}  // namespace
}  // namespace didiz::app
