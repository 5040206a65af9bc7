#pragma once
// Liveness ("/+health") and readiness ("/+ready") probes.
//
// Liveness always answers 200 {"status":"live"}. Readiness reads the
// `writes` query (exactly "true" or "false"; a bad or repeated value is a 400
// before any check), then checks the metadata store (one serial read), the
// blob store's health, and, when writes are wanted, that the node is not a
// read-only replica: 200 {"status":"ready"} or 503 {"status":"not_ready"}.
// The documents carry `content-type: application/json` and
// `cache-control: no-store`. Failures are not logged and not shown.
//
// Thread-safety: stateless; the checks only read the serving state.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/response.hpp"
#include "driver/state/app_state.hpp"
#include "http/query_error.hpp"
#include "http/router_services.hpp"

namespace didiz::http::handlers {

struct ReadinessQuery {
  bool writes = false;
};

// The query of "/+ready", or why it could not be read (a `writes` value other
// than "true" or "false", or a repeated `writes`).
std::expected<ReadinessQuery, QueryStringError> read_readiness_query(std::optional<std::string_view> query);

core::http::Response liveness_response();

// check_readiness of the serving state, with the blob store's check.
boost::asio::awaitable<bool> check_readiness(const driver::state::AppState& state, const BlobHealthCheck& blob,
                                             bool writes);

boost::asio::awaitable<core::http::Response> readiness_handler(const driver::state::AppState& state,
                                                               const BlobHealthCheck& blob,
                                                               std::optional<std::string_view> query);

}  // namespace didiz::http::handlers
