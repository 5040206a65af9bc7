// The `[availability]` section: mode, replication role, group and roster,
// listener, write acknowledgement and read-through.

#include <arpa/inet.h>

#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "config/resolve/config_error.hpp"
#include "config/resolve/sections.hpp"
#include "core/quote.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"

namespace didiz::config::resolve {
namespace {

using model::AvailabilityMode;

// A roster member's peer address: an absolute http(s) URL with an explicit
// host and port and nothing else, in the form "scheme://host:port/".
core::Result<std::string> parse_member_address(std::string_view text) {
  const std::string quoted = core::debug_quote(text);
  const auto fail = [&](std::string_view tail) {
    return std::unexpected(core::Error("member address " + quoted + std::string(tail)));
  };
  auto url = core::url::Url::parse(text);
  if (!url) return fail(" is not a valid URL");
  if (url->scheme() != "http" && url->scheme() != "https") return fail(" must use the http or https scheme");
  // The parser drops a default port, so whether one was written is read from
  // the authority as written.
  std::string_view rest = text.substr(text.find("://") == std::string_view::npos ? 0 : text.find("://") + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto colon = authority.rfind(':');
  const bool explicit_port = colon != std::string_view::npos && colon + 1 < authority.size() &&
                             authority.find(']', colon) == std::string_view::npos;
  if (url->host_str().empty() || !explicit_port) return fail(" needs an explicit `host:port`");
  if (url->has_credentials() || url->query() || url->fragment() || url->path() != "/") {
    return fail(" must be a bare scheme://host:port with no path, query, fragment, or credentials");
  }
  return url->scheme() + "://" + std::string(url->host_str()) + ":" +
         std::to_string(*url->port_or_known_default()) + "/";
}

core::Result<ReplicationRole> resolve_replication_role(model::RawReplication raw) {
  const auto fail = [](std::string_view reason) { return std::unexpected(config_error::replication(reason)); };
  const auto role_token = [&](std::optional<std::string>& token,
                              std::optional<std::filesystem::path>& file) -> core::Result<SecretSource> {
    if (token && file) return fail(kAtMostOneOfTwo);
    if (token) {
      if (is_blank(*token)) return fail("`token` must not be empty");
      return SecretSource(InlineSecret{std::move(*token)});
    }
    if (file) return SecretSource(FileSecret{std::move(*file)});
    return fail("role needs a `token` or a `token_file`");
  };
  if (auto* primary = std::get_if<model::RawPrimary>(&raw)) {
    if (is_blank(primary->source)) return fail("primary `source` must not be empty");
    auto token = DIDIZ_TRY(role_token(primary->token, primary->token_file));
    return PrimaryRole{std::move(primary->source), std::move(token)};
  }
  auto& replica = std::get<model::RawReplica>(raw);
  if (is_blank(replica.upstream)) return fail("replica `upstream` must not be empty");
  const std::uint64_t poll = replica.poll_interval_secs.value_or(1);
  if (poll == 0) return fail("`poll_interval_secs` must be positive");
  const std::uint64_t page = replica.page_size.value_or(100);
  if (page == 0) return fail("`page_size` must be positive");
  if (page > 1000) return fail("`page_size` exceeds the primary limit");
  auto token = DIDIZ_TRY(role_token(replica.token, replica.token_file));
  return ReplicaRole{std::move(replica.upstream), std::move(token), Seconds(static_cast<std::int64_t>(poll)), page};
}

core::Status require_non_blank(std::string_view value, std::string_view label) {
  if (is_blank(value)) return std::unexpected(config_error::dc_membership(std::string(label) + " must not be empty"));
  return {};
}

core::Result<std::vector<DcMember>> resolve_roster(AvailabilityMode mode, const std::string& group,
                                                   std::vector<model::RawDcMember> raw) {
  std::vector<DcMember> members;
  for (auto& m : raw) {
    DIDIZ_TRY_VOID(require_non_blank(m.node, "member `node`"));
    if (m.node == group) {
      return std::unexpected(config_error::dc_membership("node identity " + m.node + " collides with the group identity"));
    }
    DIDIZ_TRY_VOID(require_non_blank(m.dc, "member `dc`"));
    auto address = DIDIZ_TRY(resolve_member_address(m.address));
    members.push_back(DcMember{std::move(m.node), std::move(m.dc), std::move(address), m.role});
  }
  std::set<std::string> nodes;
  for (const auto& m : members) {
    if (!nodes.insert(m.node).second) {
      return std::unexpected(config_error::dc_membership("duplicate node identity " + m.node));
    }
  }
  std::set<std::string> addresses;
  for (const auto& m : members) {
    if (!addresses.insert(m.address).second) {
      return std::unexpected(config_error::dc_membership("duplicate advertised address " + m.address));
    }
  }
  if (mode == AvailabilityMode::kHa) {
    std::map<std::string, std::string> first_node_of_dc;
    for (const auto& m : members) {
      auto [it, fresh] = first_node_of_dc.emplace(m.dc, m.node);
      if (!fresh) {
        return std::unexpected(config_error::dc_membership("duplicate datacenter " + m.dc + " for node identities " +
                                                           it->second + " and " + m.node + " in `ha` mode"));
      }
    }
  }
  std::size_t writers = 0;
  std::size_t replicas = 0;
  for (const auto& m : members) (m.role == model::NodeRole::kWriter ? writers : replicas) += 1;
  if (writers == 0) return std::unexpected(config_error::dc_membership("a datacenter group needs exactly one writer"));
  if (writers > 1) return std::unexpected(config_error::dc_membership("a datacenter group allows only one writer"));
  if (replicas == 0) {
    return std::unexpected(config_error::dc_membership("a datacenter group needs at least one configured replica"));
  }
  return members;
}

core::Result<std::optional<AvailabilityListener>> resolve_listener(AvailabilityMode mode,
                                                                   std::optional<model::RawAvailabilityListener> raw) {
  const auto fail = [](std::string_view reason) { return std::unexpected(config_error::availability(reason)); };
  if (!raw) {
    if (mode == AvailabilityMode::kHa) {
      return fail("`ha` mode requires `[availability.listener]` for ownership control commands");
    }
    return std::optional<AvailabilityListener>();
  }
  if (mode == AvailabilityMode::kNone) {
    return fail("`none` mode opens no availability listener; select `dc` or `ha` first");
  }
  auto bind = SocketAddress::parse(raw->bind.value_or("127.0.0.1:4460"));
  if (!bind) return fail("`[availability.listener] bind` must be a `host:port` socket address");
  AvailabilityListener out{*bind, std::nullopt, raw->allow_remote_plaintext.value_or(false)};
  if (raw->tls) {
    if (!raw->tls->cert || !raw->tls->key) return fail("`[availability.listener.tls]` needs both `cert` and `key`");
    out.tls = CertificateFiles{*raw->tls->cert, *raw->tls->key};
  }
  if (!out.tls && !out.allow_remote_plaintext && !out.bind.is_loopback()) {
    return fail("a non-loopback availability listener needs `[availability.listener.tls]` or `allow-remote-plaintext = true`");
  }
  return std::optional<AvailabilityListener>(std::move(out));
}

core::Result<WriteAckSettings> resolve_write_ack(AvailabilityMode mode, const std::optional<model::RawWriteAck>& raw) {
  const auto distributed_default =
      mode == AvailabilityMode::kNone ? model::WriteAckPolicy::kLocal : model::WriteAckPolicy::kMajority;
  if (!raw) return WriteAckSettings{distributed_default, Seconds{5}};
  if (raw->deadline_secs && *raw->deadline_secs == 0) {
    return std::unexpected(config_error::availability("`write_ack.deadline-secs` must be positive"));
  }
  if (mode == AvailabilityMode::kNone && raw->policy) {
    return std::unexpected(
        config_error::availability("`none` mode acknowledges from local durability; remove `write_ack.policy`"));
  }
  return WriteAckSettings{raw->policy.value_or(distributed_default),
                          Seconds(static_cast<std::int64_t>(raw->deadline_secs.value_or(5)))};
}

core::Result<std::optional<ReadThroughSettings>> resolve_read_through(AvailabilityMode mode,
                                                                      const std::optional<model::RawReadThrough>& raw) {
  if (!raw) return std::optional<ReadThroughSettings>();
  if (mode == AvailabilityMode::kNone) {
    return std::unexpected(
        config_error::availability("`none` mode streams no remote placements; select `dc` or `ha` first"));
  }
  ReadThroughSettings out;
  if (raw->concurrency) out.concurrency = raw->concurrency->value.value;
  if (raw->per_fetch_bytes) out.per_fetch_bytes = raw->per_fetch_bytes->value;
  if (raw->chunk_bytes) out.chunk_bytes = raw->chunk_bytes->value.value;
  if (raw->max_fanout) out.max_fanout = raw->max_fanout->value.value;
  if (raw->trip_after) out.trip_after = *raw->trip_after;
  if (raw->cooldown_secs) out.cooldown = Seconds(static_cast<std::int64_t>(*raw->cooldown_secs));
  if (raw->probe_timeout_secs) out.probe_timeout = Seconds(static_cast<std::int64_t>(raw->probe_timeout_secs->value));
  if (raw->retry) {
    // Durations here hold 64-bit counts; a base beyond them is clamped rather
    // than wrapped.
    const std::uint64_t base_ms = std::min<std::uint64_t>(raw->retry->base_ms, INT64_MAX);
    const std::uint64_t max_delay = std::min<std::uint64_t>(raw->retry->max_delay_secs, INT64_MAX);
    out.retry = ReadThroughRetry{std::chrono::milliseconds(static_cast<std::int64_t>(base_ms)),
                                 raw->retry->multiplier.value, Seconds(static_cast<std::int64_t>(max_delay)),
                                 raw->retry->max_attempts.value};
  }
  return std::optional<ReadThroughSettings>(out);
}

}  // namespace

core::Result<std::string> resolve_member_address(std::string_view address) {
  if (is_blank(address)) return std::unexpected(config_error::dc_membership("member address must not be empty"));
  auto parsed = parse_member_address(address);
  if (!parsed) return std::unexpected(config_error::dc_membership(parsed.error().message()));
  return std::move(*parsed);
}

core::Result<AvailabilitySettings> resolve_availability(model::RawAvailability raw) {
  AvailabilitySettings out;
  out.mode = raw.mode.value_or(AvailabilityMode::kNone);
  const bool none = out.mode == AvailabilityMode::kNone;
  if (none && raw.replication) {
    return std::unexpected(
        config_error::availability("`none` mode configures no replication; select `dc` or `ha` to add a role"));
  }
  if (!none) {
    if (!raw.replication) {
      return std::unexpected(config_error::availability("`dc` and `ha` modes need a `[availability.replication]` role"));
    }
    auto role = DIDIZ_TRY(resolve_replication_role(std::move(*raw.replication)));
    out.replication = std::move(role);
  }
  if (!raw.member) {
    if (raw.group) {
      return std::unexpected(config_error::dc_membership("`group` needs at least one `[[availability.member]]`"));
    }
  } else {
    if (none) return std::unexpected(config_error::dc_membership("a member roster requires `dc` or `ha` mode"));
    if (!raw.group) return std::unexpected(config_error::dc_membership("a member roster needs a `group` identity"));
    DIDIZ_TRY_VOID(require_non_blank(*raw.group, "group"));
    auto members = DIDIZ_TRY(resolve_roster(out.mode, *raw.group, std::move(*raw.member)));
    out.group = std::move(raw.group);
    out.members = std::move(members);
  }
  auto listener = DIDIZ_TRY(resolve_listener(out.mode, std::move(raw.listener)));
  out.listener = std::move(listener);
  auto write_ack = DIDIZ_TRY(resolve_write_ack(out.mode, raw.write_ack));
  out.write_ack = write_ack;
  auto read_through = DIDIZ_TRY(resolve_read_through(out.mode, raw.read_through));
  out.read_through = read_through;
  return out;
}

// ---- SocketAddress ----

bool SocketAddress::is_loopback() const {
  if (!v6) return address[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (address[i] != 0) return false;
  }
  return address[15] == 1;
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
  std::string host = v6 ? "[" + std::string(text) + (scope_id ? "%" + std::to_string(scope_id) : "") + "]" : text;
  return host + ":" + std::to_string(port);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress out;
  std::string_view host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    out.v6 = true;
    if (const auto pct = host.find('%'); pct != std::string_view::npos) {
      const std::string_view scope = host.substr(pct + 1);
      const auto [ptr, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), out.scope_id);
      if (scope.empty() || ec != std::errc() || ptr != scope.data() + scope.size()) return std::nullopt;
      host = host.substr(0, pct);
    }
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned port = 0;
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(port);
  // The system reads the address up to a NUL; "127.0.0.1\0x" is no address.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string host_text(host);
  if (::inet_pton(out.v6 ? AF_INET6 : AF_INET, host_text.c_str(), out.address.data()) != 1) return std::nullopt;
  return out;
}

}  // namespace didiz::config::resolve
