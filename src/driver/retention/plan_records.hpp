#pragma once
// The summary records a retention plan cursor carries, and the error of a
// plan run.
//
// RetentionFrontier and RetentionSummary read from a JSON object (members in
// any order, others ignored, each expected one exactly once) or from an array
// of their values in order; counters are integers 0 to 2^64 - 1. They are
// written as objects with the members in order.
//
// Thread-safety: plain values.

#include <cstdint>
#include <string>

#include "core/codec/codec.hpp"
#include "core/error.hpp"

namespace didiz::driver::retention {

struct RetentionFrontier {
  std::uint64_t repository = 0;
  std::uint64_t catalog = 0;
  std::uint64_t policy = 0;
  friend bool operator==(const RetentionFrontier&, const RetentionFrontier&) = default;
};

constexpr auto describe(core::codec::Tag<RetentionFrontier>) {
  namespace c = core::codec;
  using F = RetentionFrontier;
  return c::record<F>("RetentionFrontier", c::field("repository", &F::repository), c::field("catalog", &F::catalog),
                      c::field("policy", &F::policy));
}

struct RetentionSummary {
  std::uint64_t policy_version = 0;
  RetentionFrontier frontier;
  friend bool operator==(const RetentionSummary&, const RetentionSummary&) = default;
};

constexpr auto describe(core::codec::Tag<RetentionSummary>) {
  namespace c = core::codec;
  using S = RetentionSummary;
  return c::record<S>("RetentionSummary", c::field("policy_version", &S::policy_version),
                      c::field("frontier", &S::frontier));
}

// The failure of a plan run.
class RetentionPlanError {
 public:
  enum class Kind { StaleCursor, Interrupted, StoreRead };

  static RetentionPlanError stale_cursor() { return {Kind::StaleCursor, {}}; }
  // "request cancelled", "export client gone", ...
  static RetentionPlanError interrupted(std::string reason) { return {Kind::Interrupted, std::move(reason)}; }
  static RetentionPlanError store_read(std::string detail) { return {Kind::StoreRead, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The reason or detail, without the message's prefix.
  const std::string& detail() const { return detail_; }
  std::string text() const;
  core::Error to_error() const;

 private:
  RetentionPlanError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace didiz::driver::retention
