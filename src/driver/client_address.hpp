#pragma once
// Who is behind a request, and under which base URL it was addressed, as far
// as a reverse proxy is believed.
//
// Trust rests on one list, the `trusted_proxies` networks of the `rate_limit`
// section; nothing is trusted when it is empty. ClientAddress::from_request
// answers the peer, or, when the peer is a trusted proxy, the rightmost
// untrusted element of `x-forwarded-for` (or `x-real-ip` when that is absent);
// an unreadable element in that place makes the result malformed. Headers of
// an untrusted peer are never read.
//
// Thread-safety: pure functions over their arguments.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "config/model/server_sections.hpp"
#include "core/http/headers.hpp"
#include "core/http/request.hpp"

namespace didiz::driver {

class ClientAddress {
 public:
  enum class Tag : std::uint8_t { kV4 = 0, kV6 = 1, kNoPeer = 2, kMalformed = 255 };

  // Canonical: an IPv4-mapped IPv6 address becomes the IPv4 address.
  static ClientAddress from_ip(const boost::asio::ip::address& ip);
  static ClientAddress no_peer() { return ClientAddress(Tag::kNoPeer); }
  static ClientAddress malformed() { return ClientAddress(Tag::kMalformed); }

  // The client of `request` under `trusted_proxies`.
  static ClientAddress from_request(std::span<const config::model::IpNetwork> trusted_proxies,
                                    const core::http::Request& request);

  Tag tag() const { return tag_; }
  bool is_address() const { return tag_ == Tag::kV4 || tag_ == Tag::kV6; }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }  // IPv4 in the first four
  // The address; REQUIRES: is_address().
  boost::asio::ip::address address() const;
  std::string to_string() const;
  friend bool operator==(const ClientAddress&, const ClientAddress&) = default;

 private:
  explicit ClientAddress(Tag t) : tag_(t) {}
  Tag tag_ = Tag::kNoPeer;
  std::array<std::uint8_t, 16> bytes_{};
};

// Whether `ip` (canonicalised) lies in one of `networks`, in order; IPv4
// networks hold only IPv4 addresses and IPv6 networks only IPv6 ones.
bool is_trusted_proxy(std::span<const config::model::IpNetwork> networks, const boost::asio::ip::address& ip);

struct BaseUrl {
  std::string origin;       // "https://example.org:8443"
  std::string path_prefix;  // without trailing '/'; empty for a plain host
  friend bool operator==(const BaseUrl&, const BaseUrl&) = default;
};

// The externally visible base of a request: the target's own authority when
// it is absolute, else (when `trust_forwarded`) the first `x-forwarded-host`
// element, else the Host header; scheme likewise from `x-forwarded-proto`
// (http when absent or untrusted). None when what is found is not a plain
// http or https origin.
std::optional<BaseUrl> request_base_url(const core::http::HeaderMap& headers, std::string_view target,
                                        bool trust_forwarded);

}  // namespace didiz::driver
