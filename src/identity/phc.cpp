#include "identity/phc.hpp"

#include <charconv>

#include "core/text/base64.hpp"

namespace didiz::identity {
namespace {

constexpr std::size_t kMaxNameLength = 32;

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '+' || c == '.' || c == '-';
}

bool is_b64_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+';
}

bool is_name(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameLength) return false;
  for (char c : s) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return parts;
}

// Reads "name=value(,name=value)*" into `out`; false when malformed.
bool parse_params(std::string_view field, PhcString& out) {
  for (std::string_view pair : split(field, ',')) {
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    if (!is_name(name) || !all_of(value, is_value_char)) return false;
    if (out.param(name)) return false;
    out.params.emplace_back(name, value);
  }
  return true;
}

}  // namespace

std::optional<std::string_view> PhcString::param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_phc_decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<PhcString> parse_phc(std::string_view text) {
  if (text.empty() || text[0] != '$') return std::nullopt;
  auto fields = split(text.substr(1), '$');
  PhcString out;
  std::size_t i = 0;
  if (!is_name(fields[i])) return std::nullopt;
  out.id = fields[i++];

  if (i < fields.size() && fields[i].starts_with("v=")) {
    auto version = parse_phc_decimal(fields[i].substr(2));
    if (!version) return std::nullopt;
    out.version = *version;
    ++i;
  }
  // A field with '=' is the parameter list; a salt never holds one.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    if (!parse_params(fields[i], out)) return std::nullopt;
    ++i;
  }
  if (i < fields.size()) {
    if (!all_of(fields[i], is_value_char)) return std::nullopt;
    out.salt = std::string(fields[i++]);
  }
  if (i < fields.size()) {
    if (!all_of(fields[i], is_b64_char)) return std::nullopt;
    out.hash = std::string(fields[i++]);
  }
  if (i != fields.size()) return std::nullopt;
  return out;
}

std::string phc_b64_encode(std::string_view bytes) {
  return core::text::base64_encode(bytes, core::text::Base64Alphabet::kStandard, false);
}

std::optional<std::string> phc_b64_decode(std::string_view text) {
  auto decoded =
      core::text::base64_decode(text, core::text::Base64Alphabet::kStandard, core::text::Base64Padding::kForbidden);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace didiz::identity
