#include "config/model/partial_config.hpp"

#include <fcntl.h>
#include <unistd.h>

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
  const auto read_failure = [&](int err) {
    return core::fail("failed to read config file " + shown + ": " +
                          std::error_code(err, std::generic_category()).message(),
                      std::string(kReadErrorKind));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failure(errno);
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return read_failure(err);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!core::text::is_valid_utf8(text)) {
    return core::fail("failed to read config file " + shown + ": stream did not contain valid UTF-8",
                      std::string(kReadErrorKind));
  }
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
