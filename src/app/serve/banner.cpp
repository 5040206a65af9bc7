#include "app/serve/banner.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/log.hpp"

#ifndef DIDIZ_VERSION
#define DIDIZ_VERSION "0.1.0"
#endif

namespace didiz::app::serve {
namespace {

constexpr std::array<std::string_view, 5> kBlockArt = {
    "  ████   ██ ████   ██ ██████",
    "  ██  ██ ██ ██  ██ ██    ██ ",
    "  ██  ██ ██ ██  ██ ██   ██  ",
    "  ██  ██ ██ ██  ██ ██  ██   ",
    "  ████   ██ ████   ██ ██████",
};

constexpr std::array<std::string_view, 5> kAsciiArt = {
    "       _ _     _ _     ",
    "    __| (_) __| (_)____",
    "   / _` | |/ _` | |_  /",
    "  | (_| | | (_| | |/ / ",
    "   \\__,_|_|\\__,_|_/___|",
};

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

BannerStyle banner_style(const EnvGet& env) {
  BannerStyle style;
  const std::string locale = lower(env("LC_ALL").value_or("") + " " + env("LC_CTYPE").value_or("") + " " +
                                   env("LANG").value_or(""));
  style.unicode = locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
  if (!env("NO_COLOR")) {
    const std::string colorterm = lower(env("COLORTERM").value_or(""));
    const std::string term = lower(env("TERM").value_or(""));
    if (colorterm.find("truecolor") != std::string::npos || colorterm.find("24bit") != std::string::npos)
      style.colour = "\x1b[38;2;247;120;0m";
    else if (term.find("256color") != std::string::npos)
      style.colour = "\x1b[38;5;208m";
    if (!style.colour.empty()) style.reset = "\x1b[0m";
  }
  return style;
}

std::string render_banner(const BannerStyle& style, std::string_view address, std::size_t indexes,
                          std::string_view scheme, const std::optional<std::filesystem::path>& password_file) {
  const auto& art = style.unicode ? kBlockArt : kAsciiArt;
  const std::string_view arrow = style.unicode ? "→" : "->";
  std::string out = "\n";
  for (auto row : art) {
    out += style.colour;
    out += row;
    out += style.reset;
    out += "\n";
  }
  out += "  the artifact vault";
  out += style.unicode ? " · " : " - ";
  out += "v" DIDIZ_VERSION "\n\n";
  out += "  " + style.colour + std::string(arrow) + style.reset + " " + std::to_string(indexes) + " index" +
         (indexes == 1 ? "" : "es") + ", listening on " + std::string(scheme) + "://" + std::string(address) + "\n";
  if (password_file)
    out += "  " + style.colour + std::string(arrow) + style.reset + " created administrator admin, password in " +
           password_file->string() + "\n";
  out += "\n";
  return out;
}

void print_startup_banner(std::string_view address, std::size_t indexes, std::string_view scheme,
                          const std::optional<std::filesystem::path>& password_file) {
  const auto style = banner_style([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  if (::isatty(STDOUT_FILENO) != 1) return;
  const std::string text = render_banner(style, address, indexes, scheme, password_file);
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DIDIZ_WARN("didiz::process", "write startup banner", {"error", std::string_view(std::strerror(errno))});
      return;
    }
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace didiz::app::serve
