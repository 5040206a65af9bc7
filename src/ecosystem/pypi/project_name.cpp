#include "ecosystem/pypi/project_name.hpp"

#include "ecosystem/pypi/unicode_text.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {
std::string normalize_project_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool in_separator_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_separator_run) out.push_back('-');
      in_separator_run = true;
      continue;
    }
    in_separator_run = false;
    out.push_back(ascii_lower(c));
  }
  return out;
}

bool versions_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto x = Version::parse(a);
  if (!x) return false;
  const auto y = Version::parse(b);
  return y && *x == *y;
}

bool is_valid_project_name(std::string_view name) {
  if (name.empty() || !is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

}  // namespace didiz::pypi
