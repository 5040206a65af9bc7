#include "config/model/partial_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <system_error>

#include "config/toml/parser.hpp"
#include "config/toml/render_error.hpp"
#include "core/text/utf8.hpp"

namespace didiz::config::model {

std::string ReadError::render() const { return toml::render_error(source, fault); }

std::expected<PartialConfig, ReadError> read_partial_config(std::string_view text) {
  auto document = toml::parse_document(text);
  if (!document) return std::unexpected(ReadError{std::move(document.error()), std::string(text)});
  auto config = core::codec::read_toml<PartialConfig>(*document);
  if (!config) return std::unexpected(ReadError{std::move(config.error()), std::string(text)});
  return std::move(*config);
}

core::Result<PartialConfig> read_config_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  const auto read_failure = [&](std::string reason) {
    return core::fail("failed to read config file " + shown + ": " + reason, std::string(kReadErrorKind));
  };
  const auto os_failure = [&](int err) { return read_failure(std::error_code(err, std::generic_category()).message()); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  std::string text;
  // Sized once from the file so that reading leaves no doubled buffer behind.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    text.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kConfigFileLimit + 1));
  }
  char buffer[1 << 14];
  // One byte past the bound tells an oversize file from one of exactly the bound.
  while (text.size() <= kConfigFileLimit) {
    const std::size_t want = std::min(sizeof buffer, kConfigFileLimit + 1 - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_failure(err);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kConfigFileLimit) {
    return read_failure("the file is larger than the limit of 16 MiB (" + std::to_string(kConfigFileLimit) +
                        " bytes) for a configuration file");
  }
  if (!core::text::is_valid_utf8(text)) return read_failure("stream did not contain valid UTF-8");
  auto config = read_partial_config(text);
  if (!config) {
    std::string rendered = config.error().render();
    // The rendering ends with a line feed; the report adds its own.
    if (!rendered.empty() && rendered.back() == '\n') rendered.pop_back();
    return core::fail("failed to parse config file " + shown + ": " + rendered, std::string(kParseErrorKind));
  }
  return std::move(*config);
}

}  // namespace didiz::config::model
