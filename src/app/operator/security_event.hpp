#pragma once
// Security events: structured log events at level INFO on the target
// `didiz::security`, always with every field so that consumers see one schema.
//
// Thread-safety: stateless; emits through the installed logging pipeline (a
// command that installs none records nothing).

#include <cstdint>
#include <optional>
#include <string_view>

namespace didiz::app::operator_commands {

inline constexpr std::string_view kSecurityTarget = "didiz::security";

// One outcome of an operation on an index or on server credentials. Absent
// texts are emitted as empty texts.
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
  std::optional<std::string_view> client_ip;  // already rendered as text
};

void emit_index_security_event(const IndexSecurityEvent& event);

}  // namespace didiz::app::operator_commands
