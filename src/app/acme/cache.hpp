#pragma once
// The ACME cache directory: the account key and the certificates the server
// obtained, kept across restarts.
//
// The directory is created on the first store with mode 0700 (it holds
// private keys; an existing directory is narrowed to 0700 as well). Each
// file is written under a staging name with mode 0600, synced, renamed into
// place and the directory synced, so a crash leaves the old file or the new
// one, never a torn one. Names are derived from the directory URL (the
// account) and from the directory URL with the domain list (a certificate),
// so a cached certificate is only found again for the same authority and the
// same domains in the same order.
//
// Files: "account-<hash>.pem" (PKCS#8 key), "certificate-<hash>.pem" (the
// private key, then the chain, leaf first).
//
// Thread-safety: one AcmeCache per ACME state; not for concurrent use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace didiz::app::acme {

class AcmeCache {
 public:
  AcmeCache(std::filesystem::path dir, std::string_view directory_url, const std::vector<std::string>& domains);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path account_path() const { return dir_ / account_name_; }
  std::filesystem::path certificate_path() const { return dir_ / certificate_name_; }

  // The file's contents, nothing when it does not exist, or the read error.
  core::Result<std::optional<std::string>> load_account() const;
  core::Result<std::optional<std::string>> load_certificate() const;

  core::Status store_account(std::string_view key_pem) const;
  core::Status store_certificate(std::string_view key_pem, std::string_view chain_pem) const;

 private:
  core::Result<std::optional<std::string>> load(const std::string& name) const;
  core::Status store(const std::string& name, std::string_view bytes) const;

  std::filesystem::path dir_;
  std::string account_name_;
  std::string certificate_name_;
};

}  // namespace didiz::app::acme
