#pragma once
// An HTTP request as both protocol front ends hand it to the router.
//
// `target` is the request target exactly as received (origin form
// "/a/b?q", absolute form "http://h/a", or "*"); nothing is decoded, so routes
// match the bytes the client sent and "/+%74okens" is not "/+tokens". The
// front end puts the peer's socket address into `peer` and, like the router
// and the layers, anything else into `extensions`.
//
// Thread-safety: owned by one handler at a time; not synchronised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "core/http/body.hpp"
#include "core/http/extensions.hpp"
#include "core/http/headers.hpp"
#include "core/http/method.hpp"

namespace didiz::core::http {

// The connection's peer, as the listener saw it.
struct PeerSocketAddress {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
};

struct Request {
  Method method = Method::get();
  std::string target = "/";
  HeaderMap headers;
  std::optional<PeerSocketAddress> peer;  // none: no connection information
  Extensions extensions;
  Body body;

  // The path part of the target, still encoded: up to '?' in origin form, the
  // part after the authority in absolute form ("/" when empty); "*" as is.
  std::string_view path() const;
  // The query after the first '?', without it; none when absent.
  std::optional<std::string_view> query() const;
};

}  // namespace didiz::core::http
