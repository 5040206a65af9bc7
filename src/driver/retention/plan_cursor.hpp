#pragma once
// The retention plan cursor: the compact JSON of where a paged plan stands
// (repository, ecosystem, evaluation time, decisions delivered, snapshot
// identity), in URL-safe base64 without padding. It is plain data, neither
// signed nor secret; whether it still applies is decided when it is used.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "driver/retention/plan_records.hpp"

namespace didiz::driver::retention {

struct PlanCursor {
  std::uint8_t version = 1;
  std::string repository;
  std::string ecosystem;
  std::optional<std::int64_t> evaluated_at;
  std::uint64_t after = 0;
  RetentionSummary summary;
  friend bool operator==(const PlanCursor&, const PlanCursor&) = default;
};

inline constexpr std::string_view kInvalidPlanCursor = "invalid retention plan cursor";

struct PlanCursorError {
  std::string text() const { return std::string(kInvalidPlanCursor); }
};

std::string write_retention_plan_cursor(std::string_view repository, std::string_view ecosystem,
                                        std::optional<std::int64_t> evaluated_at, std::uint64_t after,
                                        const RetentionSummary& summary);
// The cursor, or "invalid retention plan cursor" whatever the defect.
std::expected<PlanCursor, PlanCursorError> parse_retention_plan_cursor(std::string_view text);

}  // namespace didiz::driver::retention
