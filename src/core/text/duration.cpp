#include "core/text/duration.hpp"

#include <fmt/format.h>

namespace didiz::core::text {

namespace {
// `whole` then, when `fraction` (out of `scale`) is not zero, '.' and its
// digits without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint32_t fraction, std::uint32_t scale, const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (fraction != 0) {
    out.push_back('.');
    for (std::uint32_t div = scale / 10; fraction != 0 && div != 0; div /= 10) {
      out.push_back(static_cast<char>('0' + fraction / div));
      fraction %= div;
    }
  }
  out.append(unit);
  return out;
}
}  // namespace

std::string format_compact_duration(std::uint64_t seconds, std::uint32_t nanos) {
  if (seconds > 0) return decimal(seconds, nanos, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 1'000'000, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 1'000, "\u00b5s");
  return decimal(nanos, 0, 1, "ns");
}

std::string format_compact_duration(std::chrono::nanoseconds span) {
  const auto count = span.count();
  if (count <= 0) return format_compact_duration(0, 0);
  const auto ns = static_cast<std::uint64_t>(count);
  return format_compact_duration(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
}

}  // namespace didiz::core::text
