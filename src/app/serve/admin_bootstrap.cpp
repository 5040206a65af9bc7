#include "app/serve/admin_bootstrap.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text/base64.hpp"
#include "log/log.hpp"
#include "events/security/security_event.hpp"

namespace didiz::app::serve {
namespace {

core::Error errno_error(int err) { return core::Error(std::strerror(err), "io"); }

}  // namespace

core::Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_error(errno));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_error(err));
    }
    at += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_error(err));
  }
  if (::close(fd) != 0) return std::unexpected(errno_error(errno));
  return {};
}

boost::asio::awaitable<core::Result<std::optional<std::filesystem::path>>> bootstrap_administrator(
    const AdministratorStore& store, const std::filesystem::path& data_dir) {
  auto has = co_await store.has_administrator();
  if (!has) co_return std::unexpected(std::move(has.error()).context("check for an administrator"));
  if (*has) co_return std::optional<std::filesystem::path>();

  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    core::Error cause(ERR_error_string(ERR_get_error(), nullptr));
    co_return std::unexpected(std::move(cause).context("generate the initial administrator password"));
  }
  std::string password = core::text::base64url_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  OPENSSL_cleanse(raw, sizeof raw);

  const std::filesystem::path file = data_dir / kPasswordFileName;
  if (auto written = write_new_file(file, password); !written)
    co_return std::unexpected(std::move(written.error()).context("write initial administrator password " + file.string()));

  auto created = co_await store.create_administrator(std::string(kAdministratorName), std::move(password));
  if (!created) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) {
      core::Error cause(ec.message(), "io");
      co_return std::unexpected(std::move(cause).context("remove initial administrator password " + file.string()));
    }
    co_return std::unexpected(
        std::move(created.error()).context("create initial administrator " + std::string(kAdministratorName)));
  }
  events::security::IndexSecurityEvent event;
  event.action = "administrator_bootstrap";
  event.result = "success";
  events::security::emit_index_security_event(event);
  DIDIZ_INFO("didiz::app::bootstrap", "created initial administrator admin", {"password_file", file.string()});
  co_return std::optional<std::filesystem::path>(file);
}

}  // namespace didiz::app::serve
