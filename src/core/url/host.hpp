#pragma once
// The host of a URL as the URL Standard parses it: a domain (ASCII, after
// UTS #46 processing), an IPv4 or IPv6 address, an opaque host of a
// non-special scheme, or the empty host.
//
// Immutable value; safe to share between threads.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace didiz::core::url {

// Why a URL (or its host) did not parse; url_error_text gives the reason text.
enum class UrlParseError : std::uint8_t {
  kEmptyHost,
  kInvalidDomain,           // UTS #46 refused the name
  kInvalidDomainCharacter,  // a forbidden code point in a host
  kInvalidIpv4,
  kInvalidIpv6,
  kInvalidPort,
  kRelativeWithoutBase,
  kRelativeWithOpaqueBase,
};

std::string_view url_error_text(UrlParseError error);

class Host {
 public:
  enum class Kind : std::uint8_t { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

  // Parses the host text of a URL (already split out of the authority).
  // `opaque` is true for schemes that are not special: their hosts are kept as
  // written, percent-encoded, with no IDNA or address parsing.
  static std::expected<Host, UrlParseError> parse(std::string_view input, bool opaque);

  static Host empty() { return Host(Kind::kEmpty, {}); }

  Kind kind() const { return kind_; }
  // The serialised host: a lowercase ASCII domain, dotted IPv4, "[v6]" in the
  // shortest form, the opaque text, or "".
  const std::string& text() const { return text_; }
  // REQUIRES: kind() == kIpv4.
  std::uint32_t ipv4() const { return ipv4_; }
  // REQUIRES: kind() == kIpv6.
  const std::array<std::uint16_t, 8>& ipv6() const { return ipv6_; }

  friend bool operator==(const Host& a, const Host& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }

 private:
  Host(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
};

// UTS #46 processing of a domain name as the URL Standard asks (non-transitional,
// no STD3 rules, no hyphen or DNS length checks, bidi and joiner checks on) and
// the refusal of forbidden domain code points; the result is lowercase ASCII.
std::expected<std::string, UrlParseError> domain_to_ascii(std::string_view domain);

// Reads an IPv4 address in any form the URL Standard accepts ("127.1",
// "0x7f.0.0.1", "2130706433").
std::expected<std::uint32_t, UrlParseError> parse_ipv4(std::string_view input);
// Reads the text inside the brackets of an IPv6 host.
std::expected<std::array<std::uint16_t, 8>, UrlParseError> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
// Without brackets; the first longest run of two or more zero pieces is "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace didiz::core::url
