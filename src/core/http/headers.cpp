#include "core/http/headers.hpp"

#include <algorithm>

#include "core/text/ascii_case.hpp"

namespace didiz::core::http {

namespace {

std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

bool same_name(std::string_view stored, std::string_view asked) {
  if (stored.size() != asked.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    char c = asked[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (stored[i] != c) return false;
  }
  return true;
}

}  // namespace

void HeaderMap::append(std::string_view name, std::string value) { fields_.emplace_back(lower(name), std::move(value)); }

void HeaderMap::set(std::string_view name, std::string value) {
  remove(name);
  append(name, std::move(value));
}

bool HeaderMap::remove(std::string_view name) {
  auto gone = std::erase_if(fields_, [&](const Field& f) { return same_name(f.first, name); });
  return gone > 0;
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (same_name(f.first, name)) return std::string_view(f.second);
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (same_name(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

}  // namespace didiz::core::http
