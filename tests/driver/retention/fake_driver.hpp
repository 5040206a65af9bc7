#pragma once
// A retention driver for the tests: one snapshot whose policy version is the
// policy's fingerprint, then decisions "r<after>" .. "r<total - 1>".

#include <atomic>
#include <cstdint>
#include <string>

#include "driver/retention/plan_runner.hpp"

namespace didiz::driver::retention::test_support {

class FakeDriver : public RetentionDriver {
 public:
  PlanStep check_policy(const RetentionPolicy&) const override { return {}; }
  PlanStep plan(const RetentionPlanContext& context, const std::function<PlanStep(const RetentionSummary&)>& open,
                const std::function<PlanStep(RetentionDecision)>& emit) const override {
    RetentionSummary s = summary;
    s.policy_version = context.policy->fingerprint;
    if (auto r = open(s); !r) return r;
    if (open_twice) {
      if (auto r = open(s); !r) return r;
    }
    for (std::uint64_t i = context.after; i < total; ++i) {
      RetentionDecision d;
      d.resource = "r" + std::to_string(i);
      d.artifact = "a.whl";
      d.digest = "sha256:00";
      if (auto r = emit(std::move(d)); !r) return r;
      ++emitted;
    }
    if (fail_after) return std::unexpected(DriverError::ecosystem("disk I/O error"));
    return {};
  }
  RetentionSummary summary{0, {7, 3, 2}};
  std::uint64_t total = 5;
  bool open_twice = false;
  bool fail_after = false;  // fails with "disk I/O error" after the last decision
  mutable std::atomic<std::uint64_t> emitted{0};
};

}  // namespace didiz::driver::retention::test_support
