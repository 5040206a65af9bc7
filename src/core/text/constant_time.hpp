#pragma once
// Comparison of secrets without a timing signal.
//
// Safe from any thread.

#include <string_view>

namespace didiz::core::text {

// True when `a` and `b` hold the same bytes. Lengths are compared first (a
// length is not secret); then every byte pair is combined into one accumulator
// tested once, so the time taken does not depend on where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace didiz::core::text
