// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/handlers/probes.hpp"

#include "core/text/percent.hpp"

namespace didiz::http::handlers {

using core::http::Response;

namespace {

Response probe(std::uint16_t status, std::string_view doc) {
  Response r{status, {}, std::string(doc)};
  r.headers.append("content-type", "application/json");
  r.headers.append("cache-control", "no-store");
  return r;
}

}  // namespace

std::expected<ReadinessQuery, QueryStringError> read_readiness_query(std::optional<std::string_view> query) {
  ReadinessQuery out;
  bool seen = false;
  for (const auto& [key, value] : core::text::form_urlencoded_parse(query.value_or(std::string_view()))) {
    if (key != "writes") continue;
    if (seen) return std::unexpected(QueryStringError::duplicate_field("writes"));
    seen = true;
    if (value == "true") {
      out.writes = true;
    } else if (value == "false") {
      out.writes = false;
    } else {
      return std::unexpected(QueryStringError::invalid_bool("writes"));
    }
  }
  return out;
}

Response liveness_response() { return probe(200, R"({"status":"live"})"); }

boost::asio::awaitable<bool> check_readiness(const driver::state::AppState& state, const BlobHealthCheck& blob,
                                             bool writes) {
  const auto& core = *state.core();
  if (!core.meta || !core.meta->current_serial()) co_return false;
  if (blob && !co_await blob()) co_return false;
  if (writes && core.read_only) co_return false;
  co_return true;
}

boost::asio::awaitable<Response> readiness_handler(const driver::state::AppState& state, const BlobHealthCheck& blob,
                                                   std::optional<std::string_view> query) {
  auto q = read_readiness_query(query);
  if (!q) co_return q.error().response();
  if (co_await check_readiness(state, blob, q->writes)) co_return probe(200, R"({"status":"ready"})");
  co_return probe(503, R"({"status":"not_ready"})");
}

}  // namespace didiz::http::handlers
