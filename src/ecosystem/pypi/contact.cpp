#include "ecosystem/pypi/contact.hpp"

#include <string_view>

#include "core/text/utf8.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {
namespace {

constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxDomain = 254;
constexpr std::size_t kMaxLabel = 63;

bool is_ascii_alnum_cp(char32_t c) { return c < 0x80 && is_ascii_alnum(static_cast<char>(c)); }

bool is_atom_char(char32_t c) {
  if (c >= 0x80) return true;  // Unicode letters, digits and every other non-ASCII character
  if (is_ascii_alnum_cp(c)) return true;
  return std::u32string_view(U"!#$%&'*+-/=?^_`{|}~").find(c) != std::u32string_view::npos;
}

bool is_label_edge(char32_t c) { return is_ascii_alnum_cp(c) || (c >= 0x80 && is_alphanumeric(c)); }

// Calls `each` with every code point; false when the text is not UTF-8 or
// `each` refuses one.
template <class F>
bool all_code_points(std::string_view text, F each) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = core::text::decode_utf8(text.substr(pos));
    if (!cp || !each(cp->value)) return false;
    pos += cp->length;
  }
  return true;
}

std::optional<char32_t> first_code_point(std::string_view text) {
  const auto cp = core::text::decode_utf8(text);
  return cp ? std::optional<char32_t>(cp->value) : std::nullopt;
}

std::optional<char32_t> last_code_point(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const auto cp = core::text::decode_utf8(text.substr(start));
  return cp && start + cp->length == text.size() ? std::optional<char32_t>(cp->value) : std::nullopt;
}

template <class F>
bool all_pieces(std::string_view text, F each) {
  for (auto piece : split_at(text, '.'))
    if (!each(piece)) return false;
  return true;
}

bool valid_local_part(std::string_view local) {
  if (local.empty() || local.size() > kMaxLocalPart) return false;
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    if (local.size() < 3) return false;
    const std::string_view inner = local.substr(1, local.size() - 2);
    bool escaped = false;
    const bool ok = all_code_points(inner, [&](char32_t c) {
      if (escaped) {
        escaped = false;
        return c >= 0x21 && c <= 0x7E;
      }
      if (c == U'\\') {
        escaped = true;
        return true;
      }
      return c == U' ' || c == U'\t' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) || c >= 0x80;
    });
    return ok && !escaped;
  }
  return all_pieces(local, [](std::string_view piece) {
    return !piece.empty() && all_code_points(piece, is_atom_char);
  });
}

bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomain) return false;
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    return all_code_points(domain.substr(1, domain.size() - 2), [](char32_t c) {
      return (c >= 0x21 && c <= 0x5A) || (c >= 0x5E && c <= 0x7E) || c >= 0x80;
    });
  }
  return all_pieces(domain, [](std::string_view label) {
    if (label.empty() || label.size() > kMaxLabel) return false;
    const auto first = first_code_point(label);
    const auto last = last_code_point(label);
    if (!first || !last || !is_label_edge(*first) || !is_label_edge(*last)) return false;
    return all_code_points(label, is_atom_char);
  });
}

}  // namespace

std::optional<std::string_view> validate_contact_email(std::string_view entry) {
  std::string_view address = entry;
  if (const std::size_t open = entry.find('<'); open != std::string_view::npos) {
    address = entry.substr(open + 1);
    if (const std::size_t close = address.find('>'); close != std::string_view::npos) address = address.substr(0, close);
  }
  address = trim_white_space(address);
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return kInvalidEmailReason;
  if (!valid_local_part(address.substr(0, at)) || !valid_domain(address.substr(at + 1))) return kInvalidEmailReason;
  return std::nullopt;
}

std::optional<std::string_view> validate_contact_emails(std::string_view value) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      if (auto reason = validate_contact_email(value.substr(start, i - start))) return reason;
      start = i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace didiz::pypi
