#pragma once
// The web interface's client files: "/pkg/..." answered from the package
// directory under the site root (ui/pkg, relative to the working directory),
// and "/pkg/didiz_web_bg.wasm" answered with the file of the plain output
// name (didiz_web.wasm).
//
// A request path never leaves the package directory: each segment is
// percent-decoded and must be one plain name (no ".", "..", separator, NUL or
// other control character, so "%2e%2e" and "%2F" are refused like their
// plain forms), and the file is opened beneath the directory with
// openat2(RESOLVE_BENEATH), so a symbolic link that points outside is
// refused by the kernel. Anything refused or missing, and anything that is
// not a regular file, is answered 404. Files are opened on the blocking pool
// and sent as a file range.
//
// Thread-safety: the routes are immutable; requests share them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/blocking_pool.hpp"
#include "core/env/unique_fd.hpp"
#include "core/http/router.hpp"

namespace didiz::app {

inline constexpr std::string_view kWebOutputName = "didiz_web";
inline constexpr std::string_view kWebSiteRoot = "ui";
inline constexpr std::string_view kWebPackageDir = "pkg";

// The content type of a file name by its extension, "application/octet-stream"
// when unknown.
std::string_view asset_content_type(std::string_view file_name);

// Opens `encoded_path` (the still percent-encoded path below `root`, segments
// separated by "/") for reading, never outside `root`; none when the path is
// refused, missing, or not a regular file.
std::optional<core::env::UniqueFd> open_asset_beneath(const std::filesystem::path& root,
                                                      std::string_view encoded_path);

// The asset routes: the "_bg" file route and the package directory nest,
// served from `site_root`/pkg.
core::http::Router static_asset_routes(std::filesystem::path site_root,
                                       std::shared_ptr<core::async::BlockingPool> pool);

}  // namespace didiz::app
