#include "config/model/partial_config.hpp"

#include <cerrno>
#include <system_error>

#include "config/toml/parser.hpp"
#include "config/toml/render_error.hpp"
#include "core/env/file_system.hpp"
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
  auto read = core::env::read_file(path, kConfigFileLimit);
  if (!read) {
    if (read.error().is_custom() && read.error().code() == EFBIG) {
      return read_failure("the file is larger than the limit of 16 MiB (" + std::to_string(kConfigFileLimit) +
                          " bytes) for a configuration file");
    }
    return os_failure(read.error().code());
  }
  const std::string text = std::move(*read);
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
