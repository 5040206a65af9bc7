#pragma once
// The destination guard: keeps upstream requests away from loopback,
// private, link-local and other non-public networks unless the operator
// names the host as trusted.
//
// It works at two points. check_upstream_destination() judges a URL before a
// request is built or a redirect is followed (scheme, and IP-literal hosts).
// GuardedResolver resolves host names and keeps only admitted addresses; the
// upstream client hands exactly those to libcurl for the transfer
// (CURLOPT_RESOLVE) and refuses any other address in the socket filter, so the
// addresses that were checked are the addresses that are used.
//
// Thread-safety: TrustedHosts is immutable and shared; the resolvers are
// stateless and may be used concurrently.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/url/url.hpp"
#include "upstream/error.hpp"

namespace didiz::core::async {
class BlockingPool;
}

namespace didiz::upstream {

// An IPv4 or IPv6 address (no port).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4_from(std::uint32_t host_order);
  static std::optional<IpAddress> from_sockaddr(const sockaddr* sa);
  // Parses a complete dotted-decimal IPv4 or an IPv6 text (no brackets).
  static std::optional<IpAddress> parse(std::string_view text);
  // Canonical text: dotted decimal, or RFC 5952 IPv6 without brackets.
  std::string to_string() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

// Normalised host texts the guard lets through. Lookup is exact equality.
using TrustedHosts = std::set<std::string>;

// The normalised form of one `trusted_hosts` entry, or nothing for a blank
// entry: trimmed; an address (brackets optional) in canonical form without
// brackets; anything else with ASCII letters lower-cased.
std::optional<std::string> normalize_trusted_host(std::string_view entry);

bool is_public_address(const IpAddress& address);

// Accepts http and https URLs whose host is a domain name (checked when it is
// resolved) or a public or trusted address; refuses with BlockedDestination.
std::expected<void, UpstreamError> check_upstream_destination(const TrustedHosts& trusted,
                                                              const core::url::Url& url);

// The resolver interface the guarded resolver wraps (tests substitute one).
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses of `name` in the order the resolver gives them.
  virtual boost::asio::awaitable<std::expected<std::vector<IpAddress>, core::Error>> resolve(std::string name) = 0;
};

// The operating system's resolver on the blocking pool; IP literals are
// answered without asking it.
class SystemResolver final : public Resolver {
 public:
  explicit SystemResolver(std::shared_ptr<core::async::BlockingPool> pool) : pool_(std::move(pool)) {}
  boost::asio::awaitable<std::expected<std::vector<IpAddress>, core::Error>> resolve(std::string name) override;

 private:
  std::shared_ptr<core::async::BlockingPool> pool_;
};

inline constexpr std::string_view kNonPublicOnly =
    "host resolves only to non-public addresses; configure `trusted_hosts` to allow it";

class GuardedResolver {
 public:
  GuardedResolver(std::shared_ptr<const TrustedHosts> trusted, std::shared_ptr<Resolver> inner)
      : trusted_(std::move(trusted)), inner_(std::move(inner)) {}

  // The admitted addresses of `name`: all of them for a trusted name, the
  // public ones otherwise; BlockedDestination (kNonPublicOnly) when none
  // remains. An error of the inner resolver is passed on as a core::Error.
  boost::asio::awaitable<std::expected<std::vector<IpAddress>, std::variant<UpstreamError, core::Error>>> resolve(
      std::string name) const;

 private:
  std::shared_ptr<const TrustedHosts> trusted_;
  std::shared_ptr<Resolver> inner_;
};

}  // namespace didiz::upstream
