#pragma once
// The server TLS configuration of the HTTPS listener, loaded from PEM files.
//
// load_tls_config reads the certificate file (every certificate block, leaf
// first, becomes the chain) and then the key file, which must hold exactly
// one private key (PKCS#8, PKCS#1 RSA or SEC1 EC); other sections are
// ignored. The keys are counted here because OpenSSL's loader silently takes
// the first. The context allows TLS 1.2 and 1.3 only, asks clients for no
// certificate, and offers the ALPN protocols in `alpn` in that order of
// preference. Every failure reads "load TLS cert <cert> and key <key>" with
// the file or parse error as its cause.
//
// Thread-safety: the answered context is immutable once loaded and shared
// by all connections.

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace didiz::http::server {

// The ALPN protocols of the public HTTPS listener, most preferred first.
inline const std::vector<std::string> kAlpnProtocols = {"h2", "http/1.1"};

// The number of private-key PEM sections in `pem`.
std::size_t count_private_keys(std::string_view pem);

core::Result<std::shared_ptr<boost::asio::ssl::context>> load_tls_config(const std::filesystem::path& cert,
                                                                         const std::filesystem::path& key,
                                                                         std::vector<std::string> alpn);

}  // namespace didiz::http::server
