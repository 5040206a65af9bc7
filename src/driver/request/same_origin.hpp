#pragma once
// The cross-site rule for browser forms that change sign-in state (password
// sign-in, password change): a form is accepted only when the browser says it
// comes from this origin.
//
// With a `sec-fetch-site` header the answer is whether it is exactly
// "same-origin" (same-site and none are refused). Without one, the `origin`
// header must match the request's own authority (the `host` header, else the
// authority of an absolute-form target) by origin_matches_host; no `origin`
// header is refused.
//
// Thread-safety: a pure function.

#include <optional>
#include <string_view>

#include "core/http/headers.hpp"

namespace didiz::driver::request {

bool is_same_origin_request(const core::http::HeaderMap& headers, std::string_view target);

// The authority of an absolute-form target ("http://h:8080/p" gives
// "h:8080"); none for the origin form or an empty authority.
std::optional<std::string_view> target_authority(std::string_view target);

}  // namespace didiz::driver::request
