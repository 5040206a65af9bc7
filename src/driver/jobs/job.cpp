#include "driver/jobs/job.hpp"

#include <fmt/format.h>

#include "core/invariant.hpp"

namespace didiz::driver::jobs {

bool is_valid_job_kind(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string JobKindError::debug() const { return fmt::format("JobKindError(\"{}\")", text); }

std::expected<JobKind, JobKindError> JobKind::parse(std::string_view text) {
  if (!is_valid_job_kind(text)) return std::unexpected(JobKindError{std::string(text)});
  return JobKind(std::string(text));
}

JobKind JobKind::fixed(std::string_view literal) {
  auto kind = parse(literal);
  if (!kind) core::invariant_failed("static job kind is valid");
  return std::move(*kind);
}

std::string JobReport::debug() const {
  return fmt::format("JobReport {{ processed: {}, changed: {}, quota_released: {}, quota_remaining: {} }}", processed,
                     changed, quota_released, quota_remaining);
}

std::string JobOutcome::debug() const {
  return fmt::format("{}({})", kind == Kind::Succeeded ? "Succeeded" : "Cancelled", report.debug());
}

std::string JobFailure::text() const { return fmt::format("{}: {}", code, message); }

}  // namespace didiz::driver::jobs
