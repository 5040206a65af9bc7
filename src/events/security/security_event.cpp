#include "events/security/security_event.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>

#include "core/text/utf8.hpp"
#include "log/log.hpp"

namespace didiz::events::security {

namespace {

constexpr std::size_t kPresentedUserLimit = 64;

std::string_view text(const std::optional<std::string_view>& v) { return v.value_or(std::string_view{}); }

std::optional<std::string_view> visible_header(const core::http::HeaderMap& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value || !core::http::is_visible_ascii(*value)) return std::nullopt;
  return value;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> bytes) {
  IpAddress a;
  a.v4_ = true;
  std::memcpy(a.bytes_.data(), bytes.data(), 4);
  return a;
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> bytes) {
  IpAddress a;
  a.v4_ = false;
  a.bytes_ = bytes;
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);
  std::array<std::uint8_t, 16> buf{};
  if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) return v4({buf[0], buf[1], buf[2], buf[3]});
  if (inet_pton(AF_INET6, s.c_str(), buf.data()) == 1) return v6(buf);
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  const auto& b = bytes_;
  if (v4_) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  std::array<std::uint16_t, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  }
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    fmt::format_to(std::back_inserter(out), "{:x}", g[i]);
  }
  return out;
}

void emit_index_security_event(const IndexSecurityEvent& e) {
  if (!log::enabled(log::Level::Info, kSecurityTarget, log::current_span())) return;
  std::string client = e.client_ip ? e.client_ip->to_string() : std::string();
  DIDIZ_INFO(kSecurityTarget, "index security event", {"security_event", true}, {"event", "index_action"},
             {"action", e.action}, {"result", e.result}, {"actor", text(e.actor)},
             {"presented_user", text(e.presented_user)}, {"token_id", text(e.token_id)}, {"index", text(e.index)},
             {"source_index", text(e.source_index)}, {"hosted_index", text(e.hosted_index)},
             {"resource", text(e.resource)}, {"group", text(e.group)}, {"artifact", text(e.artifact)},
             {"digest", text(e.digest)}, {"count", e.count}, {"changed", e.changed}, {"reason", text(e.reason)},
             {"request_id", text(e.request_id)}, {"user_agent", text(e.user_agent)},
             {"client_ip", std::string_view(client)});
}

IndexSecurityEvent attach_request_context(IndexSecurityEvent event, const core::http::HeaderMap& headers,
                                          std::optional<IpAddress> client) {
  event.request_id = visible_header(headers, "x-request-id");
  event.user_agent = visible_header(headers, "user-agent");
  event.client_ip = client;
  return event;
}

EventActor sanitize_event_label(std::optional<std::string_view> principal,
                                std::optional<std::string_view> presented_user) {
  EventActor out;
  if (principal) out.actor.emplace(*principal);
  if (!presented_user) return out;
  // Ill-formed bytes are read as U+FFFD first, so the cut never splits a character.
  const std::string name = core::text::utf8_lossy(*presented_user);
  std::string clean;
  std::size_t kept = 0;
  std::string_view rest(name);
  while (!rest.empty() && kept < kPresentedUserLimit) {
    auto cp = core::text::decode_utf8(rest);
    const std::size_t len = cp ? cp->length : 1;
    if (cp && !is_control(cp->value)) {
      clean.append(rest.substr(0, len));
      ++kept;
    }
    rest.remove_prefix(len);
  }
  out.presented_user = std::move(clean);
  return out;
}

void emit_role_grant_event(std::string_view actor, bool revoke, std::string_view target,
                           storage::meta::GrantRole role, const storage::meta::GrantScope& scope,
                           std::string_view result, std::string_view reason) {
  if (!log::enabled(log::Level::Info, kSecurityTarget, log::current_span())) return;
  const std::string reach = storage::meta::scope_text(scope);
  DIDIZ_INFO(kSecurityTarget, "role grant mutation", {"security_event", true}, {"event", "role_grant"},
             {"action", revoke ? "revoke" : "grant"}, {"actor", actor}, {"target", target},
             {"role", storage::meta::to_string(role)}, {"reach", std::string_view(reach)}, {"result", result},
             {"reason", reason});
}

void emit_authorization_denied_event(std::string_view user, std::string_view permission, std::string_view reason) {
  DIDIZ_INFO(kSecurityTarget, "role authorization denied", {"security_event", true}, {"event", "authorization"},
             {"user", user}, {"scope", permission}, {"result", "denied"}, {"reason", reason});
}

}  // namespace didiz::events::security
