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
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return core::fail(ec.message());
  DIDIZ_INFO(kTarget, "initialized data directory", {"path", std::string_view(shown)});
  return {};
}

}  // namespace didiz::config::resolve
