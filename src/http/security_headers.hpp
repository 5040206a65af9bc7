#pragma once
// Defensive response headers and the per-request HSTS decision.
//
// apply_security_headers() adds, only where the response has none of its own:
// `x-content-type-options: nosniff` to every response; the content security
// policy, `x-frame-options: DENY` and `referrer-policy: no-referrer` to HTML
// responses (first `content-type` value "text/html", any letter case, alone or
// followed by a tab, space or ';'); `strict-transport-security` when the
// request's HSTS decision says so. A 304 leaves without `content-length` and
// with an empty body. The status never changes.
//
// The HSTS mode is fixed when the router is built: Always when this process
// terminates TLS, TrustedProxy when trusted proxies are configured (HSTS only
// when a trusted peer's first `x-forwarded-proto` says https before its first
// comma), else Never.
//
// Thread-safety: pure functions over their arguments.

#include <span>
#include <string_view>

#include "config/model/server_sections.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace didiz::http {

inline constexpr std::string_view kContentSecurityPolicy =
    "frame-ancestors 'none'; base-uri 'none'; object-src 'none'";
inline constexpr std::string_view kHstsValue = "max-age=31536000";

enum class HstsMode { kNever, kAlways, kTrustedProxy };

HstsMode select_hsts_mode(bool tls_terminated, std::span<const config::model::IpNetwork> trusted_proxies);

// Whether the answer to `request` carries HSTS.
bool decide_hsts(HstsMode mode, std::span<const config::model::IpNetwork> trusted_proxies,
                 const core::http::Request& request);

// True when the first `content-type` value names HTML (see above).
bool is_html_content_type(const core::http::HeaderMap& headers);

core::http::Response apply_security_headers(core::http::Response response, bool hsts);

}  // namespace didiz::http
