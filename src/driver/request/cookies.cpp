#include "driver/request/cookies.hpp"

namespace didiz::driver::request {

std::optional<std::string_view> find_request_cookie(const core::http::HeaderMap& headers, std::string_view name) {
  auto line = headers.get("cookie");
  if (!line || !core::http::is_visible_ascii(*line)) return std::nullopt;
  std::string_view rest = *line;
  for (;;) {
    auto semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return piece.substr(eq + 1);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

}  // namespace didiz::driver::request
