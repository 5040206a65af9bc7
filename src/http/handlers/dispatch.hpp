#pragma once
// The catch-all route "/{*path}": every path that no registered route claims
// goes to the ecosystem adapter owning the configured index route that is the
// longest whole-segment prefix of the (normalised) path.
//
// No index route matches: 404 "not found". A route matches but no driver
// serves its ecosystem: 503 "no ecosystem driver configured" when no ecosystem
// is installed at all, else 404. Both plain text, the request dropped unread.
// A POST is first offered to the ecosystems' POST classifiers. Bodies are
// handed to the driver as streams, never buffered.
//
// Thread-safety: the handlers only read the serving state.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/http/method_router.hpp"
#include "driver/state/app_state.hpp"
#include "http/router_services.hpp"

namespace didiz::http::handlers {

inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kNoEcosystemDriver = "no ecosystem driver configured";

struct DispatchState {
  std::shared_ptr<const driver::state::AppState> state;
  std::vector<std::shared_ptr<const EcosystemPostClassifier>> post_classifiers;
  std::string version;
  std::vector<config::model::IpNetwork> trusted_proxies;  // whose forwarded headers count
};

boost::asio::awaitable<core::http::Response> dispatch_get(std::shared_ptr<const DispatchState> s, core::http::Request r);
boost::asio::awaitable<core::http::Response> dispatch_post(std::shared_ptr<const DispatchState> s, core::http::Request r);
boost::asio::awaitable<core::http::Response> dispatch_put(std::shared_ptr<const DispatchState> s, core::http::Request r);
boost::asio::awaitable<core::http::Response> dispatch_delete(std::shared_ptr<const DispatchState> s,
                                                             core::http::Request r);

// The catch-all's method router: GET (and HEAD), PUT, DELETE, and POST
// without a whole-body size cap.
core::http::MethodRouter catch_all_methods(std::shared_ptr<const DispatchState> s);

}  // namespace didiz::http::handlers
