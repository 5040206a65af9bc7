// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/handlers/probes.hpp"

#include "core/text/hex.hpp"

namespace didiz::http::handlers {

using core::http::Response;

namespace {

Response probe(std::uint16_t status, std::string_view doc) {
  Response r{status, {}, std::string(doc)};
  r.headers.append("content-type", "application/json");
  r.headers.append("cache-control", "no-store");
  return r;
}

// Form decoding: '+' is a blank, "%XY" the octet; a '%' without two hex
// digits stays.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      auto h = core::text::hex_digit_value(s[i + 1]);
      auto l = core::text::hex_digit_value(s[i + 2]);
      if (h && l) {
        out += static_cast<char>(*h * 16 + *l);
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::expected<ReadinessQuery, std::string> read_readiness_query(std::optional<std::string_view> query) {
  ReadinessQuery out;
  bool seen = false;
  std::string_view rest = query.value_or("");
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string key = form_decode(piece.substr(0, eq));
    if (key != "writes") continue;
    if (seen) return std::unexpected(std::string("duplicate field `writes`"));
    seen = true;
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (value == "true") {
      out.writes = true;
    } else if (value == "false") {
      out.writes = false;
    } else {
      return std::unexpected(std::string("provided string was not `true` or `false`"));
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
  if (!q) co_return Response::text(400, "Failed to deserialize query string: " + q.error());
  if (co_await check_readiness(state, blob, q->writes)) co_return probe(200, R"({"status":"ready"})");
  co_return probe(503, R"({"status":"not_ready"})");
}

}  // namespace didiz::http::handlers
