#include "driver/http_services.hpp"

#include <array>

#include "driver/status/blob_health.hpp"

namespace didiz::driver {

boost::asio::awaitable<bool> NodeStatusService::blob_health() const {
  // The operation holds its own copy of the store handle, not this service.
  return status::blob_health(blobs_);
}

std::string_view HttpDomainServices::unavailable_text(std::string_view area) {
  // Static texts, so a slot's answer may outlive any bundle.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTexts{{
      {"repository", "repository service unavailable"},
      {"policy decision", "policy decision service unavailable"},
      {"quota", "quota service unavailable"},
      {"retention", "retention service unavailable"},
      {"query", "query service unavailable"},
      {"search", "search service unavailable"},
      {"node status", "node status service unavailable"},
      {"trash", "trash service unavailable"},
  }};
  for (const auto& [name, text] : kTexts) {
    if (name == area) return text;
  }
  return "service unavailable";
}

}  // namespace didiz::driver
