// Fuzzes the URL parser. The input's first line is a base URL, the rest the
// reference. Whatever parses must serialise to a text that parses again to the
// same serialisation, and its origin must serialise without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/url.hpp"

namespace {

using didiz::core::url::Url;

void check_fixed_point(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  (void)url.origin().serialize();
  (void)url.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto whole = Url::parse(input)) check_fixed_point(*whole);

  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto base = Url::parse(input.substr(0, newline));
  if (!base) return 0;
  if (auto joined = Url::parse(input.substr(newline + 1), *base)) check_fixed_point(*joined);
  return 0;
}
