#include "upstream/guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "core/async/blocking_pool.hpp"
#include "core/text/ascii_case.hpp"
#include "core/try.hpp"

namespace didiz::upstream {

namespace asio = boost::asio;

IpAddress IpAddress::v4_from(std::uint32_t h) {
  IpAddress a;
  a.bytes[0] = static_cast<std::uint8_t>(h >> 24);
  a.bytes[1] = static_cast<std::uint8_t>(h >> 16);
  a.bytes[2] = static_cast<std::uint8_t>(h >> 8);
  a.bytes[3] = static_cast<std::uint8_t>(h);
  return a;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* sa) {
  IpAddress a;
  if (sa->sa_family == AF_INET) {
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    a.v6 = true;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string s(text);
  IpAddress a;
  in_addr v4{};
  // inet_pton accepts exactly four decimal parts, nothing shorter or in hex.
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::memcpy(a.bytes.data(), &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    a.v6 = true;
    std::memcpy(a.bytes.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<std::string> normalize_trusted_host(std::string_view entry) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!entry.empty() && is_space(entry.front())) entry.remove_prefix(1);
  while (!entry.empty() && is_space(entry.back())) entry.remove_suffix(1);
  if (entry.empty()) return std::nullopt;
  std::string_view candidate = entry;
  if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') candidate = entry.substr(1, entry.size() - 2);
  if (auto ip = IpAddress::parse(candidate)) return ip->to_string();
  std::string out(entry);
  for (char& c : out) c = core::text::ascii_lower(c);
  return out;
}

namespace {

struct Prefix {
  std::array<std::uint8_t, 16> bytes;
  int length;
};

bool in_prefix(const std::array<std::uint8_t, 16>& a, const Prefix& p) {
  int full = p.length / 8;
  if (std::memcmp(a.data(), p.bytes.data(), static_cast<std::size_t>(full)) != 0) return false;
  int rest = p.length % 8;
  if (rest == 0) return true;
  std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[full] & mask) == (p.bytes[full] & mask);
}

Prefix v6(std::string_view text, int length) {
  auto a = IpAddress::parse(text);
  return Prefix{a->bytes, length};
}

Prefix v4(std::string_view text, int length) {
  auto a = IpAddress::parse(text);
  return Prefix{a->bytes, length};
}

bool is_public_v4(const std::array<std::uint8_t, 16>& a) {
  static const Prefix kBlocked[] = {
      v4("0.0.0.0", 8),      v4("10.0.0.0", 8),      v4("100.64.0.0", 10),  v4("127.0.0.0", 8),
      v4("169.254.0.0", 16), v4("172.16.0.0", 12),   v4("192.0.0.0", 16),   v4("192.168.0.0", 16),
      v4("198.18.0.0", 15),  v4("198.51.100.0", 24), v4("203.0.113.0", 24), v4("224.0.0.0", 4),
      v4("240.0.0.0", 4),
  };
  for (const Prefix& p : kBlocked) {
    if (in_prefix(a, p)) return false;
  }
  return true;
}

}  // namespace

bool is_public_address(const IpAddress& address) {
  if (!address.v6) return is_public_v4(address.bytes);
  const auto& b = address.bytes;
  static const Prefix kMapped = v6("::ffff:0:0", 96);
  if (in_prefix(b, kMapped)) {
    std::array<std::uint8_t, 16> four{};
    std::memcpy(four.data(), b.data() + 12, 4);
    return is_public_v4(four);
  }
  static const Prefix kExceptions[] = {
      v6("2001:1::1", 128),  v6("2001:1::2", 128), v6("2001:1::3", 128),
      v6("2001:3::", 32),    v6("2001:4:112::", 48), v6("2001:20::", 28), v6("2001:30::", 28),
  };
  for (const Prefix& p : kExceptions) {
    if (in_prefix(b, p)) return true;
  }
  static const Prefix kBlocked[] = {
      v6("::", 128),       v6("::1", 128),      v6("64:ff9b:1::", 48), v6("100::", 64),  v6("100:0:0:1::", 64),
      v6("2001::", 23),    v6("2001:db8::", 32), v6("2002::", 16),     v6("3fff::", 20), v6("5f00::", 16),
      v6("fc00::", 7),     v6("fe80::", 10),    v6("fec0::", 10),      v6("ff00::", 8),
  };
  for (const Prefix& p : kBlocked) {
    if (in_prefix(b, p)) return false;
  }
  return true;
}

std::expected<void, UpstreamError> check_upstream_destination(const TrustedHosts& trusted,
                                                              const core::url::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") {
    return std::unexpected(UpstreamError::blocked_destination("scheme " + url.scheme() + " is not http or https"));
  }
  if (!url.host()) return {};
  const core::url::Host& host = *url.host();
  IpAddress ip;
  if (host.kind() == core::url::Host::Kind::kIpv4) {
    ip = IpAddress::v4_from(host.ipv4());
  } else if (host.kind() == core::url::Host::Kind::kIpv6) {
    ip.v6 = true;
    for (int i = 0; i < 8; ++i) {
      ip.bytes[2 * i] = static_cast<std::uint8_t>(host.ipv6()[i] >> 8);
      ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(host.ipv6()[i]);
    }
  } else {
    return {};
  }
  std::string text = ip.to_string();
  if (!trusted.empty() && trusted.contains(text)) return {};
  if (is_public_address(ip)) return {};
  return std::unexpected(UpstreamError::blocked_destination(text + " is not a public address"));
}

asio::awaitable<std::expected<std::vector<IpAddress>, core::Error>> SystemResolver::resolve(std::string name) {
  if (auto ip = IpAddress::parse(name)) co_return std::vector<IpAddress>{*ip};
  auto job = [name]() -> std::expected<std::vector<IpAddress>, core::Error> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(name.c_str(), "0", &hints, &res);
    if (rc != 0) return std::unexpected(core::Error(gai_strerror(rc)).context("resolve " + name));
    std::vector<IpAddress> out;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
      if (auto a = IpAddress::from_sockaddr(p->ai_addr)) {
        if (std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
      }
    }
    freeaddrinfo(res);
    return out;
  };
  auto handle = pool_->spawn(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) {
    co_return std::unexpected(core::Error(joined.error().kind == core::async::JoinError::Kind::kFailed
                                              ? "task panicked"
                                              : "task was cancelled"));
  }
  co_return std::move(*joined);
}

asio::awaitable<std::expected<std::vector<IpAddress>, std::variant<UpstreamError, core::Error>>>
GuardedResolver::resolve(std::string name) const {
  std::string lower = name;
  for (char& c : lower) c = core::text::ascii_lower(c);
  bool trusted = trusted_->contains(lower);
  auto resolved_outcome = co_await inner_->resolve(name);
  auto resolved = DIDIZ_CO_TRY(std::move(resolved_outcome));
  std::vector<IpAddress> kept;
  for (const IpAddress& a : resolved) {
    if (trusted || is_public_address(a)) kept.push_back(a);
  }
  if (kept.empty()) co_return std::unexpected(UpstreamError::blocked_destination(std::string(kNonPublicOnly)));
  co_return kept;
}

}  // namespace didiz::upstream
