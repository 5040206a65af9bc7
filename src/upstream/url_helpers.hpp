#pragma once
// URL operations of the upstream client with fixed semantics: origin
// comparison, redaction for logs and messages, and re-basing a URL's path.
//
// Thread-safety: pure functions.

#include <expected>
#include <string>
#include <string_view>

#include "core/url/url.hpp"
#include "upstream/error.hpp"

namespace didiz::upstream {

// True when scheme, host (both absent counts as equal; a domain never equals
// an address) and effective port (explicit, else the scheme's default) agree.
bool same_url_origin(const core::url::Url& a, const core::url::Url& b);

// The text to show in logs, error contexts and status views: scheme, host,
// port and path only (no user name, password, query or fragment), or
// "<invalid upstream URL>" when the text does not parse.
std::string redact_upstream_url(std::string_view url);

// `url`'s path with its leading "/" removed, resolved against `base`:
// base /mirror/ and https://other/packages/x.whl?q give /mirror/packages/x.whl.
std::expected<core::url::Url, UpstreamError> rebase_url_path(const core::url::Url& base, std::string_view url);

}  // namespace didiz::upstream
