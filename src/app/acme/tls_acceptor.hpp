#pragma once
// The server TLS context of the ACME listener.
//
// Every ClientHello is inspected before a certificate is chosen. One whose
// ALPN list is exactly ["acme-tls/1"] is a TLS-ALPN-01 validation: it is
// answered with the validation certificate published for its server name
// (the handshake fails when none is pending), "acme-tls/1" is selected, and
// once the handshake completes the connection reads as closed by the peer,
// so no HTTP is ever served on it. Every other handshake, "acme-tls/1"
// offered among other protocols included, gets the deployed certificate
// current at that moment (none yet: the handshake fails) and no ALPN answer,
// so the client speaks HTTP/1.1. TLS 1.2 and 1.3 only; no client
// certificates.
//
// Thread-safety: the context is immutable once built and used by every
// connection at once; it reads the two certificate holders on each handshake.

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/acme/certificate_slots.hpp"
#include "core/error.hpp"

namespace didiz::app::acme {

inline constexpr std::string_view kAcmeTlsAlpn = "acme-tls/1";

// The protocol names of an ALPN extension body (two-byte list length, then
// length-prefixed names), or nothing when it is malformed.
std::optional<std::vector<std::string>> parse_alpn_extension(std::span<const unsigned char> body);
// The host name of a server_name extension body, or nothing.
std::optional<std::string> parse_server_name_extension(std::span<const unsigned char> body);

core::Result<std::shared_ptr<boost::asio::ssl::context>> acme_tls_context(
    std::shared_ptr<const DeployedCertificate> deployed, std::shared_ptr<const ValidationCertificates> validations);

}  // namespace didiz::app::acme
