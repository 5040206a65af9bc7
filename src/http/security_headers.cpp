#include "http/security_headers.hpp"

#include "core/text/ascii_case.hpp"
#include "driver/client_address.hpp"

namespace didiz::http {

namespace {

using core::text::ascii_lower;

bool equals_folded(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

void add_if_absent(core::http::HeaderMap& headers, std::string_view name, std::string_view value) {
  if (!headers.contains(name)) headers.append(name, std::string(value));
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

HstsMode select_hsts_mode(bool tls_terminated, std::span<const config::model::IpNetwork> trusted_proxies) {
  if (tls_terminated) return HstsMode::kAlways;
  return trusted_proxies.empty() ? HstsMode::kNever : HstsMode::kTrustedProxy;
}

bool decide_hsts(HstsMode mode, std::span<const config::model::IpNetwork> trusted_proxies,
                 const core::http::Request& request) {
  switch (mode) {
    case HstsMode::kNever: return false;
    case HstsMode::kAlways: return true;
    case HstsMode::kTrustedProxy: break;
  }
  if (!request.peer || !driver::is_trusted_proxy(trusted_proxies, request.peer->address)) return false;
  const auto proto = request.headers.get("x-forwarded-proto");
  if (!proto || !core::http::is_visible_ascii(*proto)) return false;
  return equals_folded(trim_blanks(proto->substr(0, proto->find(','))), "https");
}

bool is_html_content_type(const core::http::HeaderMap& headers) {
  const auto type = headers.get("content-type");
  if (!type || type->size() < 9 || !equals_folded(type->substr(0, 9), "text/html")) return false;
  if (type->size() == 9) return true;
  const char next = (*type)[9];
  return next == '\t' || next == ' ' || next == ';';
}

core::http::Response apply_security_headers(core::http::Response response, bool hsts) {
  add_if_absent(response.headers, "x-content-type-options", "nosniff");
  if (is_html_content_type(response.headers)) {
    add_if_absent(response.headers, "content-security-policy", kContentSecurityPolicy);
    add_if_absent(response.headers, "x-frame-options", "DENY");
    add_if_absent(response.headers, "referrer-policy", "no-referrer");
  }
  if (hsts) add_if_absent(response.headers, "strict-transport-security", kHstsValue);
  if (response.status == 304) {
    response.headers.remove("content-length");
    response.body = core::http::ResponseBody();
  }
  return response;
}

}  // namespace didiz::http
