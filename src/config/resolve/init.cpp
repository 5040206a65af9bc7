#include "config/resolve/init.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "log/log.hpp"

namespace didiz::config::resolve {
namespace {
constexpr std::string_view kTarget = "didiz::app::indexes";
}  // namespace

core::Status init_data_directory(const std::filesystem::path& path) {
  const std::string shown = path.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      return core::fail("data directory " + shown + " exists and is not a directory");
    }
    DIDIZ_INFO(kTarget, "data directory already exists", {"path", std::string_view(shown)});
    return {};
  }
  // The parents are made as any directory; the data directory itself is
  // private to the server's user (it holds password verifiers and keys).
  const auto failed = [&](const std::error_code& ec) {
    return core::fail("failed to create data directory " + shown + ": " + ec.message());
  };
  // "data/" names the directory "data".
  const std::filesystem::path target = path.has_filename() ? path : path.parent_path();
  std::error_code ec;
  if (const auto parent = target.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return failed(ec);
  }
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) return failed(std::error_code(errno, std::generic_category()));
  DIDIZ_INFO(kTarget, "initialized data directory", {"path", std::string_view(shown)});
  return {};
}

}  // namespace didiz::config::resolve
