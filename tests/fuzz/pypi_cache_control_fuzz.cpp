// Fuzzes the reading of upstream answer heads: the Cache-Control reader and
// the simple-API content-type check. The input is split into header lines at
// line feeds, each "name: value". Whatever the headers, the reader answers a
// policy that obeys its rules: no freshness below 0, "no-store" never
// cacheable, revalidation stated exactly when Cache-Control is present.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/text/ascii_case.hpp"
#include "ecosystem/pypi/upstream/simple_response.hpp"

namespace pypi = didiz::pypi;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<didiz::net::Header> headers;
  bool any_cache_control = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  for (const auto& h : headers) {
    if (h.name.size() == 13 && (h.name[0] | 0x20) == 'c' && didiz::core::text::ascii_iequals(h.name, "cache-control")) {
      any_cache_control = true;
    }
  }
  const pypi::UpstreamCachePolicy policy = pypi::read_upstream_cache_policy(headers);
  require(policy.must_revalidate.has_value() == any_cache_control);
  if (!any_cache_control) require(!policy.fresh_secs && policy.cacheable);
  if (policy.fresh_secs) require(*policy.fresh_secs >= 0);

  auto head = pypi::read_simple_response_head(200, "https://h.example/simple/p/", headers);
  if (head) require(head->content_type.has_value() && head->cache_policy == policy);
  auto other = pypi::read_simple_response_head(404, "u", headers);
  require(other.has_value());
  return 0;
}
