#include "driver/retention/plan_cursor.hpp"

#include "core/codec/codec.hpp"
#include "core/text/base64.hpp"

namespace didiz::driver::retention {

constexpr auto describe(core::codec::Tag<PlanCursor>) {
  namespace c = core::codec;
  using C = PlanCursor;
  return c::record<C>("Cursor", c::field("version", &C::version), c::field("repository", &C::repository),
                      c::field("ecosystem", &C::ecosystem), c::field("evaluated_at", &C::evaluated_at),
                      c::field("after", &C::after), c::field("summary", &C::summary))
      .deny_unknown_fields();
}

std::string write_retention_plan_cursor(std::string_view repository, std::string_view ecosystem,
                                        std::optional<std::int64_t> evaluated_at, std::uint64_t after,
                                        const RetentionSummary& summary) {
  const PlanCursor cursor{1, std::string(repository), std::string(ecosystem), evaluated_at, after, summary};
  std::string json;
  json.reserve(128);
  core::codec::append_json(json, cursor);
  return core::text::base64_encode(json, core::text::Base64Alphabet::kUrlSafe, false);
}

std::expected<PlanCursor, PlanCursorError> parse_retention_plan_cursor(std::string_view text) {
  auto json = core::text::base64_decode(text, core::text::Base64Alphabet::kUrlSafe,
                                        core::text::Base64Padding::kForbidden);
  if (!json) return std::unexpected(PlanCursorError{});
  auto cursor = core::codec::read_json<PlanCursor>(*json);
  if (!cursor || cursor->version != 1) return std::unexpected(PlanCursorError{});
  return std::move(*cursor);
}

}  // namespace didiz::driver::retention
