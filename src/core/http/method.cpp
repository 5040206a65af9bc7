#include "core/http/method.hpp"

#include <array>
#include <cstdlib>

namespace didiz::core::http {

namespace {

constexpr std::array<std::string_view, Method::kStandardCount> kNames = {
    "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE", "CONNECT"};

bool is_token_byte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view standard_method_name(Method::Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  if (i >= kNames.size()) std::abort();  // invariant: a standard kind has a name
  return kNames[i];
}

std::optional<Method> Method::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_token_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return Method(static_cast<Kind>(i), {});
  }
  return Method(Kind::kExtension, std::string(text));
}

Method Method::standard(Kind kind) {
  (void)standard_method_name(kind);
  return Method(kind, {});
}

std::string_view Method::text() const {
  return kind_ == Kind::kExtension ? std::string_view(extension_) : standard_method_name(kind_);
}

}  // namespace didiz::core::http
