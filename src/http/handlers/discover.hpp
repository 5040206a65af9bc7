#pragma once
// The discovery document ("/+api", "/+api/"), the index-scoped one ("+api"
// under an index route), the stored API description
// ("/api-docs/openapi.json"), and the answer of routes whose service is not
// built into this server yet.
//
// Thread-safety: the handlers only read the serving state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "driver/client_address.hpp"
#include "driver/index_description.hpp"
#include "driver/state/app_state.hpp"

namespace didiz::http::handlers {

// The external base of `request`: forwarded headers count only from a
// trusted proxy peer.
std::optional<driver::BaseUrl> external_base(std::span<const config::model::IpNetwork> trusted_proxies,
                                             const core::http::Request& request);

// One index's entry: {"ecosystem","kind","name","route"} (compact JSON).
std::string discovery_index_entry(const driver::state::AppState& state, const driver::IndexDescription& description,
                                  const std::optional<driver::BaseUrl>& base);

core::http::Response serve_discovery_document(const driver::state::AppState& state,
                                              std::span<const config::model::IpNetwork> trusted_proxies,
                                              const core::http::Request& request, std::string_view version);
// {"index": <entry>, "version": <version>} for the index at `index`.
core::http::Response index_discovery_document(const driver::state::AppState& state,
                                              std::span<const config::model::IpNetwork> trusted_proxies, std::size_t index,
                                              const core::http::Request& request, std::string_view version);
// 200 with the stored API description.
core::http::Response serve_api_description(const driver::state::AppState& state);

// 501 {"error":"not_implemented","message":"<what> is not built into this server"}.
core::http::Response not_built(std::string_view what);

// The API description kept when none was rendered at start-up.
inline constexpr std::string_view kPlaceholderApiDescription =
    R"({"openapi":"3.1.0","info":{"title":"didiz","version":"0"},"paths":{}})";

}  // namespace didiz::http::handlers
