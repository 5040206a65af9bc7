#pragma once
// A URL as the URL Standard (WHATWG) parses and serialises it: the form that
// browsers, OIDC providers and package tools agree on. Parsing lower-cases the
// scheme and a special scheme's host, runs international domain names through
// UTS #46, reads IPv4 and IPv6 hosts into their canonical form, drops a default
// port, resolves "." and ".." segments and percent-encodes what each component
// may not hold. href() is the serialisation; parsing it again gives the same
// URL.
//
// Failures are core::Error values of kind "invalid_url" whose message is the
// reason ("relative URL without a base", "empty host", "invalid port number",
// ...).
//
// Immutable apart from the explicit setters; a const Url may be shared between
// threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/url/host.hpp"

namespace didiz::core::url {

inline constexpr std::string_view kInvalidUrlKind = "invalid_url";

class Origin;

class Url {
 public:
  // Parses an absolute URL.
  static Result<Url> parse(std::string_view input);
  // Parses `input` as a reference resolved against `base`.
  static Result<Url> parse(std::string_view input, const Url& base);
  Result<Url> join(std::string_view reference) const { return parse(reference, *this); }

  const std::string& href() const { return href_; }
  // The serialisation without the fragment and its '#'.
  std::string href_without_fragment() const;

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  // The host, absent for URLs without one ("mailto:x", "/path" under a
  // non-special base). A "file:" URL has the empty host.
  const std::optional<Host>& host() const { return host_; }
  // The serialised host ("" when there is none).
  std::string_view host_str() const { return host_ ? std::string_view(host_->text()) : std::string_view(); }
  // The port as written, absent when it was the scheme's default or not given.
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), else the scheme's default port when it has one.
  std::optional<std::uint16_t> port_or_known_default() const;
  // The serialised path: "/a/b", "" or an opaque path ("text/plain,hi").
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The path segments (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return path_; }
  // Without the '?'; absent when the URL has none ("a?" has the empty query).
  const std::optional<std::string>& query() const { return query_; }
  // Without the '#'; absent when the URL has none.
  const std::optional<std::string>& fragment() const { return fragment_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  Origin origin() const;

  // Replaces the query with `query` (percent-encoded as the query component
  // requires), or removes it.
  void set_query(std::optional<std::string_view> query);
  // Appends form-urlencoded pairs to the query, after any query already there.
  void append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
  // Replaces the fragment (percent-encoded), or removes it.
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;
  void reserialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The origin of a URL: a (scheme, host, port) tuple for http, https, ws, wss and
// ftp (and for a blob: URL wrapping one of http or https), opaque otherwise.
class Origin {
 public:
  static Origin opaque() { return Origin(); }
  static Origin tuple(std::string scheme, Host host, std::optional<std::uint16_t> port);

  bool is_opaque() const { return !host_.has_value(); }
  const std::string& scheme() const { return scheme_; }
  // REQUIRES: !is_opaque().
  const Host& host() const { return *host_; }
  std::optional<std::uint16_t> port() const { return port_; }

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;

 private:
  Origin() = default;
  std::string scheme_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
};

// Two origins are the same when both are tuples with equal scheme, host and
// port. An opaque origin matches nothing, not even another "null": such
// origins are unique, and treating two as equal would let any sandboxed page
// pass as any other.
bool same_origin(const Origin& a, const Origin& b);

}  // namespace didiz::core::url
