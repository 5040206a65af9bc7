#pragma once
// The compact text of a time span, as messages show it: the largest fitting
// unit among s, ms, µs and ns, with as many decimals as the value needs and no
// trailing zeros ("30s", "1.5s", "250ms", "1.000001s", "0ns").
//
// Safe from any thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace didiz::core::text {

// REQUIRES: nanos < 1'000'000'000.
std::string format_compact_duration(std::uint64_t seconds, std::uint32_t nanos);
// A negative span is shown as zero.
std::string format_compact_duration(std::chrono::nanoseconds span);

}  // namespace didiz::core::text
