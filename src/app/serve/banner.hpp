#pragma once
// The start-up banner written to a terminal: the name in large letters, the
// tagline and version, the listening line and, on the start that created the
// first administrator, where its password is.
//
// banner_style reads the environment: NO_COLOR present (even empty) means no
// colour; else COLORTERM containing "truecolor"/"24bit" gives 24-bit orange,
// else TERM containing "256color" palette index 208; LC_ALL, LC_CTYPE and
// LANG joined and lower-cased choose Unicode art when they mention "utf-8"
// or "utf8". render_banner builds the text; print_startup_banner writes it in
// one call only when standard output is a terminal, and logs one warning
// "write startup banner" if the write fails.
//
// Thread-safety: call from the server run before serving starts.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::app::serve {

struct BannerStyle {
  bool unicode = false;
  std::string colour;  // empty: none
  std::string reset;
};

using EnvGet = std::function<std::optional<std::string>(const char*)>;
BannerStyle banner_style(const EnvGet& env);

std::string render_banner(const BannerStyle& style, std::string_view address, std::size_t indexes,
                          std::string_view scheme, const std::optional<std::filesystem::path>& password_file);

void print_startup_banner(std::string_view address, std::size_t indexes, std::string_view scheme,
                          const std::optional<std::filesystem::path>& password_file);

}  // namespace didiz::app::serve
