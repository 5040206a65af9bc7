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

namespace {

// Appends `message` after a prefix already written on the current line; its later
// lines are indented by `indent` spaces so that they stand under the first.
void append_indented(std::string& out, std::string_view message, std::size_t indent) {
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = message.find('\n', start);
    if (start != 0) out.append(indent, ' ');
    out.append(message.substr(start, nl == std::string_view::npos ? nl : nl - start));
    out.push_back('\n');
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string render_error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  std::vector<std::string_view> causes;
  for (const Error* e = error.cause(); e != nullptr; e = e->cause()) causes.push_back(e->message());
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    ";
    append_indented(out, causes.front(), 4);
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += fmt::format("{:>5}: ", i);
    append_indented(out, causes[i], 7);
  }
  return out;
}

}  // namespace didiz::core
