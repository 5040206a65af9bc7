#pragma once
// Whether a browser form post comes from the server's own pages: the Origin
// header against the host the request was sent to.
//
// Thread-safety: pure functions.

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace didiz::driver::request {

// True when `origin` is an http or https origin whose host equals `host`'s
// (ASCII case ignored) and whose port agrees: no port on either side, equal
// explicit ports, or a host port that is the origin scheme's default.
bool origin_matches_host(std::string_view origin, std::optional<std::string_view> host);

// "base URL must be an absolute http or https URL without credentials, query, or fragment"
core::Error base_url_error();

}  // namespace didiz::driver::request
