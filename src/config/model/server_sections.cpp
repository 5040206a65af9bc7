#include "config/model/server_sections.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace didiz::config::model {
namespace {

constexpr std::string_view kInvalidIp = "invalid IP address syntax";

// A prefix length of `max_digits` decimal digits at most, no sign, no blank.
std::optional<int> parse_prefix(std::string_view text, std::size_t max_digits, int max_value) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max_value) return std::nullopt;
  return v;
}

}  // namespace

core::Result<IpNetwork> IpNetwork::parse(std::string_view text) {
  const auto fail = [] { return std::unexpected(core::Error(std::string(kInvalidIp))); };
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail();
  const std::string address(text.substr(0, slash));
  const std::string_view prefix = text.substr(slash + 1);
  IpNetwork net;
  if (address.find(':') == std::string::npos) {
    auto p = parse_prefix(prefix, 2, 32);
    if (!p || inet_pton(AF_INET, address.c_str(), net.address.data()) != 1) return fail();
    net.prefix = static_cast<std::uint8_t>(*p);
    return net;
  }
  auto p = parse_prefix(prefix, 3, 128);
  if (!p || inet_pton(AF_INET6, address.c_str(), net.address.data()) != 1) return fail();
  net.v6 = true;
  net.prefix = static_cast<std::uint8_t>(*p);
  return net;
}

std::string IpNetwork::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(prefix);
}

bool IpNetwork::contains(std::span<const std::uint8_t> ip) const {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 16 && std::memcmp(ip.data(), kMappedPrefix, 12) == 0) ip = ip.subspan(12);
  if ((ip.size() == 16) != v6 || (ip.size() != 4 && ip.size() != 16)) return false;
  std::size_t bits = prefix;
  for (std::size_t i = 0; bits > 0; ++i, bits -= std::min<std::size_t>(bits, 8)) {
    const std::size_t take = std::min<std::size_t>(bits, 8);
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((ip[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

bool collect_job_parameters(core::codec::Decoder& d, RawJobSchedule& entry,
                            const core::codec::TomlTable& table) {
  // A job parameter is handed on as a signed 64-bit integer, so larger ones
  // are refused here rather than misread by the job.
  for (const auto& e : table.entries()) {
    if (declares_field<RawJobSchedule>(e.key)) continue;
    if (auto message = check_signed_integers(e.value, kAnyValue); !message.empty()) {
      return d.fail(std::move(message));
    }
    entry.parameters.mutable_entries().push_back(e);
  }
  return true;
}

}  // namespace didiz::config::model

namespace didiz::core::codec {

void Codec<config::model::RawJobSchedule>::write(JsonWriter& w, const config::model::RawJobSchedule& v) {
  w.begin_object();
  w.key("job");
  w.string(v.job);
  w.key("interval_secs");
  w.unsigned_integer(v.interval_secs);
  for (const auto& e : v.parameters.entries()) {
    w.key(e.key);
    config::model::write_free_toml(w, e.value);
  }
  w.end_object();
}

}  // namespace didiz::core::codec
