#include "app/serve/admin_bootstrap.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <system_error>

#include "core/env/file_system.hpp"
#include "core/text/base64.hpp"
#include "log/log.hpp"
#include "events/security/security_event.hpp"

namespace didiz::app::serve {
core::Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = core::env::open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return std::unexpected(fd.error().to_error());
  auto written = core::env::write_all(fd->get(), bytes);
  if (written) written = core::env::sync_file(fd->get());
  if (!written) {
    // A partial file would block every later start (an existing file is
    // never overwritten) while holding no usable password: take it away.
    fd->reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(written.error().to_error());
  }
  fd->reset();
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
