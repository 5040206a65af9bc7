#include "app/operator/security_event.hpp"

#include "log/log.hpp"

namespace didiz::app::operator_commands {

void emit_index_security_event(const IndexSecurityEvent& e) {
  auto text = [](const std::optional<std::string_view>& v) { return v.value_or(std::string_view{}); };
  DIDIZ_INFO(kSecurityTarget, "index security event", {"security_event", true}, {"event", "index_action"},
             {"action", e.action}, {"result", e.result}, {"actor", text(e.actor)},
             {"presented_user", text(e.presented_user)}, {"token_id", text(e.token_id)}, {"index", text(e.index)},
             {"source_index", text(e.source_index)}, {"hosted_index", text(e.hosted_index)},
             {"resource", text(e.resource)}, {"group", text(e.group)}, {"artifact", text(e.artifact)},
             {"digest", text(e.digest)}, {"count", e.count}, {"changed", e.changed}, {"reason", text(e.reason)},
             {"request_id", text(e.request_id)}, {"user_agent", text(e.user_agent)},
             {"client_ip", text(e.client_ip)});
}

}  // namespace didiz::app::operator_commands
