#pragma once
// Reading a cookie of the request: only the first `cookie` header counts; it
// must be visible ASCII; pieces split at ';' and trimmed; the first piece
// whose text before its first '=' equals the name wins, and its value is the
// rest, unchanged (no unquoting, no decoding).
//
// Thread-safety: a pure function.

#include <optional>
#include <string_view>

#include "core/http/headers.hpp"

namespace didiz::driver::request {

std::optional<std::string_view> find_request_cookie(const core::http::HeaderMap& headers, std::string_view name);

}  // namespace didiz::driver::request
