#include "core/error.hpp"

#include <fmt/format.h>

namespace didiz::core {

bool Error::chain_has_kind(std::string_view kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  for (const Error* e = this; e != nullptr; e = e->cause()) out.push_back(e->message());
  return out;
}

std::string render_error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  std::vector<std::string> causes;
  for (const Error* e = error.cause(); e != nullptr; e = e->cause()) causes.push_back(e->message());
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    " + causes.front() + "\n";
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += fmt::format("{:>5}: {}\n", i, causes[i]);
  }
  return out;
}

}  // namespace didiz::core
