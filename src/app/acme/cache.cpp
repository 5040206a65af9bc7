#include "app/acme/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/env/file_system.hpp"
#include "core/text/digest.hpp"

namespace didiz::app::acme {
namespace {

namespace env = core::env;

constexpr std::size_t kMaxCacheFile = 1 << 20;

core::Error cache_error(std::string what, const env::SysError& e) {
  return core::Error(std::move(what) + ": " + e.message(), "acme.cache");
}

std::string short_hash(std::string_view text) { return core::text::sha256_hex(text).substr(0, 16); }

std::string domain_key(std::string_view directory_url, const std::vector<std::string>& domains) {
  std::string key(directory_url);
  for (const auto& d : domains) {
    key += '\n';
    key += d;
  }
  return key;
}

}  // namespace

AcmeCache::AcmeCache(std::filesystem::path dir, std::string_view directory_url,
                     const std::vector<std::string>& domains)
    : dir_(std::move(dir)),
      account_name_("account-" + short_hash(directory_url) + ".pem"),
      certificate_name_("certificate-" + short_hash(domain_key(directory_url, domains)) + ".pem") {}

core::Result<std::optional<std::string>> AcmeCache::load_account() const { return load(account_name_); }
core::Result<std::optional<std::string>> AcmeCache::load_certificate() const { return load(certificate_name_); }

core::Status AcmeCache::store_account(std::string_view key_pem) const { return store(account_name_, key_pem); }

core::Status AcmeCache::store_certificate(std::string_view key_pem, std::string_view chain_pem) const {
  std::string bytes(key_pem);
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  bytes += chain_pem;
  return store(certificate_name_, bytes);
}

core::Result<std::optional<std::string>> AcmeCache::load(const std::string& name) const {
  const auto path = dir_ / name;
  auto read = env::read_file(path, kMaxCacheFile, O_NOFOLLOW);
  if (!read) {
    if (read.error().code() == ENOENT) return std::optional<std::string>();
    return std::unexpected(cache_error("read ACME cache file", read.error()));
  }
  return std::optional<std::string>(std::move(*read));
}

core::Status AcmeCache::store(const std::string& name, std::string_view bytes) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return core::fail("create ACME cache directory " + dir_.string() + ": " + ec.message(), "acme.cache");
  if (::chmod(dir_.c_str(), 0700) != 0)
    return std::unexpected(cache_error("restrict ACME cache directory", env::SysError::from_errno(errno, dir_)));

  const auto stage = dir_ / ("." + name + ".stage");
  const auto target = dir_ / name;
  ::unlink(stage.c_str());  // a stage a crash left behind
  auto fd = env::open_nofollow(stage, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return std::unexpected(cache_error("write ACME cache file", fd.error()));
  // The umask may have narrowed the mode further, never widened it; make it exact.
  if (::fchmod(fd->get(), 0600) != 0)
    return std::unexpected(cache_error("write ACME cache file", env::SysError::from_errno(errno, stage)));
  auto written = env::write_all(fd->get(), std::span<const char>(bytes.data(), bytes.size()));
  if (written) written = env::sync_file(fd->get());
  fd->reset();
  if (!written) {
    ::unlink(stage.c_str());
    return std::unexpected(cache_error("write ACME cache file", written.error()));
  }
  if (::rename(stage.c_str(), target.c_str()) != 0) {
    const auto e = env::SysError::from_errno(errno, target);
    ::unlink(stage.c_str());
    return std::unexpected(cache_error("write ACME cache file", e));
  }
  auto synced = env::sync_directory(dir_);
  if (!synced) return std::unexpected(cache_error("write ACME cache file", synced.error()));
  return {};
}

}  // namespace didiz::app::acme
