// Fuzzes the reader of upstream HTML project pages. Any text must read
// without fault; a page that reads keeps the reader's promises: every file
// has a non-empty name, a URL without a fragment that parses again to
// itself, and "sha256" digests of 64 lower-case hexadecimal digits. Attribute
// decoding alone must never grow a value more than the longest reference
// expansion allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/hex.hpp"
#include "core/url/url.hpp"
#include "ecosystem/pypi/upstream/html_page.hpp"

namespace pypi = didiz::pypi;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = pypi::decode_html_attribute_value(text);
  // U+FFFD for one byte is three bytes; no reference expands more than that per byte.
  require(decoded.size() <= 3 * text.size());

  static const auto page_url = *didiz::core::url::Url::parse("https://h.example/simple/pkg/");
  auto detail = pypi::parse_html_project_page("pkg", text, page_url);
  if (!detail) return 0;
  require(detail->meta.api_version == "1.0");
  require(detail->versions.empty());
  for (const auto& file : detail->files) {
    require(!file.filename.empty());
    require(file.url.find('#') == std::string::npos);
    auto again = didiz::core::url::Url::parse(file.url);
    require(again.has_value() && again->href() == file.url);
    if (auto sha = file.hashes.find("sha256"); sha != file.hashes.end()) {
      require(sha->second.size() == 64 && didiz::core::text::is_lowercase_hex(sha->second));
    }
  }
  return 0;
}
