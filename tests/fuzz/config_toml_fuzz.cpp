// Fuzzes the configuration file reader: the TOML parser and the typed reading
// of every section. Any input may be refused, but a refusal must point inside
// (or just past the end of) the text it was given and render without failing; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/model/partial_config.hpp"
#include "config/toml/parser.hpp"

namespace {

void check_span(const didiz::core::codec::DecodeError& fault, std::size_t size) {
  if (fault.message.empty()) std::abort();
  // A fault at the end of the text points one past its last byte.
  if (fault.span && (fault.span->begin > fault.span->end || fault.span->end > size + 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = didiz::config::toml::parse_document(text);
  if (!tree) check_span(tree.error(), size);
  auto config = didiz::config::model::read_partial_config(text);
  if (!config) {
    check_span(config.error().fault, size);
    if (config.error().render().empty()) std::abort();
  }
  if (tree.has_value() == false && config.has_value()) std::abort();
  return 0;
}
