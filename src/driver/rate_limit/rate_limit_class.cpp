#include "driver/rate_limit/rate_limit_class.hpp"

namespace didiz::driver::rate_limit {

std::string_view rate_limit_class_label(RateLimitClass c) {
  switch (c) {
    case RateLimitClass::kListing: return "listing";
    case RateLimitClass::kMetadata: return "metadata";
    case RateLimitClass::kArtifact: return "artifact";
    case RateLimitClass::kUpload: return "upload";
    case RateLimitClass::kAdmin: return "admin";
    case RateLimitClass::kAuthentication: return "authentication";
  }
  return "listing";
}

std::optional<RateLimitClass> rate_limit_class_at(std::uint8_t index) {
  if (index >= kRateLimitClassCount) return std::nullopt;
  return static_cast<RateLimitClass>(index);
}

}  // namespace didiz::driver::rate_limit
