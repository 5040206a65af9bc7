// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/static_assets.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/invariant.hpp"
#include "core/text/path_segment.hpp"

namespace didiz::app {
namespace {

// A whole regular file as a response body.
class AssetFile final : public core::http::FileRange {
 public:
  AssetFile(core::env::UniqueFd fd, std::uint64_t length) : fd_(std::move(fd)), length_(length) {}
  int fd() const override { return fd_.get(); }
  std::uint64_t offset() const override { return 0; }
  std::uint64_t length() const override { return length_; }
  core::Result<std::size_t> read_next(std::span<char> buf) override {
    if (position_ >= length_) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length_ - position_));
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::fail(std::string("read asset: ") + std::strerror(errno), "io");
      if (n == 0) return core::fail("asset file ended before its length", "io");
      position_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  core::env::UniqueFd fd_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// The decoded relative path, or none when a segment is not one plain name.
std::optional<std::string> decoded_relative_path(std::string_view encoded) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = encoded.find('/', start);
    const std::string_view raw = encoded.substr(start, slash == std::string_view::npos ? slash : slash - start);
    auto decoded = core::text::decode_path_segment(raw);
    if (!decoded || !core::text::is_single_name(decoded->view())) return std::nullopt;
    if (!out.empty()) out += '/';
    out += decoded->view();
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

core::http::Response not_found() { return core::http::Response::text(404, "Not Found"); }

boost::asio::awaitable<core::http::Response> answer_not_found() { co_return not_found(); }

core::http::Response file_response(core::env::UniqueFd fd, std::string_view file_name) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return not_found();
  auto response = core::http::Response::empty(200);
  response.headers.set("content-type", std::string(asset_content_type(file_name)));
  response.body = core::http::ResponseBody::file(
      std::make_unique<AssetFile>(std::move(fd), static_cast<std::uint64_t>(st.st_size)));
  return response;
}

// Opens on the blocking pool and answers the file or 404.
boost::asio::awaitable<core::http::Response> serve_asset(std::shared_ptr<core::async::BlockingPool> pool,
                                                         std::filesystem::path root, std::string encoded_path) {
  auto open = [root = std::move(root), path = encoded_path] { return open_asset_beneath(root, path); };
  auto handle = pool->spawn(std::move(open));
  auto opened = co_await handle.join();
  if (!opened || !*opened) co_return not_found();
  const std::string_view name = std::string_view(encoded_path).substr(encoded_path.rfind('/') + 1);
  co_return file_response(std::move(**opened), name);
}

}  // namespace

std::string_view asset_content_type(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".wasm", "application/wasm"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".html", "text/html"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
  }};
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = file_name.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<core::env::UniqueFd> open_asset_beneath(const std::filesystem::path& root,
                                                      std::string_view encoded_path) {
  const std::optional<std::string> relative = decoded_relative_path(encoded_path);
  if (!relative) return std::nullopt;
  core::env::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Symbolic links may be followed only while they stay beneath the root;
  // /proc magic links never.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir.get(), relative->c_str(), &how, sizeof(how)));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  core::env::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

core::http::Router static_asset_routes(std::filesystem::path site_root,
                                       std::shared_ptr<core::async::BlockingPool> pool) {
  const std::filesystem::path package_dir = std::filesystem::path(".") / site_root / kWebPackageDir;
  const std::string wasm = std::string(kWebOutputName) + ".wasm";
  core::http::Router router;
  auto must = [](core::Status s) {
    if (!s) core::invariant_failed("the asset routes are fixed: " + s.error().message());
  };

  core::http::MethodRouter bg;
  // The handlers are plain functions: the coroutine's frame holds copies of
  // what it needs, never a reference into the handler object.
  auto bg_handler = [pool, package_dir, wasm](core::http::Request) { return serve_asset(pool, package_dir, wasm); };
  must(bg.on({core::http::Method::Kind::kGet, core::http::Method::Kind::kHead}, std::move(bg_handler)));
  must(router.route("/" + std::string(kWebPackageDir) + "/" + std::string(kWebOutputName) + "_bg.wasm",
                    std::move(bg)));

  core::http::MethodRouter nest;
  auto nest_handler = [pool, package_dir](core::http::Request request) {
    const auto* params = request.extensions.get<core::http::PathParams>();
    const std::optional<std::string_view> rest = params ? params->get("path") : std::nullopt;
    return serve_asset(pool, package_dir, rest ? std::string(*rest) : std::string());
  };
  core::http::MethodRouter root_methods;
  auto root_handler = [](core::http::Request) { return answer_not_found(); };
  must(nest.on({core::http::Method::Kind::kGet, core::http::Method::Kind::kHead}, std::move(nest_handler)));
  must(root_methods.on({core::http::Method::Kind::kGet, core::http::Method::Kind::kHead}, std::move(root_handler)));
  must(router.route("/" + std::string(kWebPackageDir) + "/{*path}", std::move(nest)));
  must(router.route("/" + std::string(kWebPackageDir), std::move(root_methods)));
  return router;
}

}  // namespace didiz::app
