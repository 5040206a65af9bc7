#pragma once
// Security events: structured log events at level INFO on the target
// `didiz::security`, always with every field so that consumers see one schema.
// Three kinds: the index security event ("index security event",
// "index_action"), the role grant event ("role grant mutation", "role_grant")
// and the authorization denial ("role authorization denied",
// "authorization"). Each begins with `security_event` true and `event`.
//
// Thread-safety: stateless; emits on the caller's thread through the installed
// logging pipeline (a command that installs none records nothing).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/headers.hpp"
#include "storage/meta/records/role_grant.hpp"

namespace didiz::events::security {

inline constexpr std::string_view kSecurityTarget = "didiz::security";

// A client's IP address, IPv4 or IPv6.
class IpAddress {
 public:
  static IpAddress v4(std::array<std::uint8_t, 4> bytes);
  static IpAddress v6(std::array<std::uint8_t, 16> bytes);
  // A textual IPv4 or IPv6 address; none when it is neither.
  static std::optional<IpAddress> parse(std::string_view text);

  bool is_v4() const { return v4_; }
  // Dotted decimal for IPv4; for IPv6 the RFC 5952 form (lower case, the
  // longest run of two or more zero groups as "::", the first of equal runs),
  // an IPv4-mapped address as "::ffff:" and the dotted quad.
  std::string to_string() const;

 private:
  bool v4_ = true;
  std::array<std::uint8_t, 16> bytes_{};
};

// One outcome of an operation on an index or on server credentials. The texts
// refer to the caller's; absent ones are emitted as empty texts.
struct IndexSecurityEvent {
  std::string_view action;
  std::string_view result;  // "success", "denied", "failure" or "noop"
  std::optional<std::string_view> actor;
  std::optional<std::string_view> presented_user;
  std::optional<std::string_view> token_id;
  std::optional<std::string_view> index;
  std::optional<std::string_view> source_index;
  std::optional<std::string_view> hosted_index;
  std::optional<std::string_view> resource;
  std::optional<std::string_view> group;
  std::optional<std::string_view> artifact;
  std::optional<std::string_view> digest;
  std::uint64_t count = 0;
  bool changed = false;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> request_id;
  std::optional<std::string_view> user_agent;
  std::optional<IpAddress> client_ip;
};

void emit_index_security_event(const IndexSecurityEvent& event);

// The event with `request_id` and `user_agent` taken from the first
// `x-request-id` and `user-agent` lines (whole, and only when every byte is a
// tab or visible ASCII; otherwise absent) and `client_ip` from `client`. The
// texts refer into `headers`, which must outlive the event.
IndexSecurityEvent attach_request_context(IndexSecurityEvent event, const core::http::HeaderMap& headers,
                                          std::optional<IpAddress> client);

// The actor part of an event: the principal unchanged, and the presented user
// name without control characters (U+0000..U+001F, U+007F..U+009F), cut after
// 64 characters; an empty or all-control name gives the empty text.
struct EventActor {
  std::optional<std::string> actor;
  std::optional<std::string> presented_user;
};
EventActor sanitize_event_label(std::optional<std::string_view> principal,
                                std::optional<std::string_view> presented_user);

// "grant" (revoke false) or "revoke" of `role` for `target` by `actor`; the
// reach is "server" or "repository/" and the repository.
void emit_role_grant_event(std::string_view actor, bool revoke, std::string_view target,
                           storage::meta::GrantRole role, const storage::meta::GrantScope& scope,
                           std::string_view result, std::string_view reason);

// A refused permission ("repository:read", ...) with the reason "no_grant" or
// "storage_unavailable"; the result is always "denied".
void emit_authorization_denied_event(std::string_view user, std::string_view permission, std::string_view reason);

}  // namespace didiz::events::security
