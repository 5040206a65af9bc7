#include "ecosystem/pypi/request_class.hpp"

namespace didiz::pypi {

using driver::rate_limit::RateLimitClass;

RateLimitClass pypi_request_class(std::string_view path) {
  const auto start = path.find_first_not_of('/');
  const std::string_view rest = start == std::string_view::npos ? std::string_view() : path.substr(start);
  if (rest.find("/files/") != std::string_view::npos) {
    if (rest.size() > 8 && rest.ends_with(".metadata")) return RateLimitClass::kMetadata;
    if (rest.size() > 10 && rest.ends_with(".provenance")) return RateLimitClass::kMetadata;
    return RateLimitClass::kArtifact;
  }
  if (rest.find("/inspect/") != std::string_view::npos) return RateLimitClass::kArtifact;
  return RateLimitClass::kListing;
}

}  // namespace didiz::pypi
