#pragma once
// The six request classes of the rate limiter, in their fixed order (the
// order of the per-class tables and of the metrics listing).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace didiz::driver::rate_limit {

enum class RateLimitClass : std::uint8_t { kListing, kMetadata, kArtifact, kUpload, kAdmin, kAuthentication };

inline constexpr std::size_t kRateLimitClassCount = 6;

inline constexpr std::array<RateLimitClass, kRateLimitClassCount> kRateLimitClasses = {
    RateLimitClass::kListing, RateLimitClass::kMetadata, RateLimitClass::kArtifact,
    RateLimitClass::kUpload,  RateLimitClass::kAdmin,    RateLimitClass::kAuthentication};

// "listing", "metadata", "artifact", "upload", "admin", "authentication".
std::string_view rate_limit_class_label(RateLimitClass c);
// The class at `index` (0 to 5), else none.
std::optional<RateLimitClass> rate_limit_class_at(std::uint8_t index);

}  // namespace didiz::driver::rate_limit
