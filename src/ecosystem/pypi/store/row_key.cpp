#include "ecosystem/pypi/store/row_key.hpp"

namespace didiz::pypi {

std::string pypi_kind_prefix(char kind) {
  std::string key("pypi");
  key.push_back('\0');
  key.push_back(kind);
  key.push_back('\0');
  return key;
}

std::string pypi_row_key(char kind, std::initializer_list<std::string_view> parts) {
  std::string key = pypi_kind_prefix(kind);
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) key.push_back('/');
    first = false;
    key.append(p);
  }
  return key;
}

std::string pypi_row_prefix(char kind, std::initializer_list<std::string_view> parts) {
  std::string key = pypi_row_key(kind, parts);
  key.push_back('/');
  return key;
}

}  // namespace didiz::pypi
