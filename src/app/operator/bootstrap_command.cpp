// `bootstrap-administrator`: create the first local administrator directly in a
// data directory, without a running server. The password is read from a file or
// standard input, hashed on the bounded password worker and only its verifier
// is stored.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include "app/operator/config_layer.hpp"
#include "events/security/security_event.hpp"
#include "app/runners.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/quote.hpp"
#include "core/text/terminal_text.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "identity/user_name.hpp"
#include "driver/users/local_authentication.hpp"
#include "storage/meta/async_store.hpp"
#include "storage/meta/records/bootstrap.hpp"
#include "storage/meta/schema.hpp"
#include "storage/meta/store.hpp"

namespace didiz::app {

namespace {

namespace meta = storage::meta;

// Wipes the password from memory however the command ends.
struct WipedText {
  std::string text;
  ~WipedText() { driver::users::wipe_secret(text); }
};

core::Status ensure_data_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  (void)std::filesystem::status(dir, ec);
  if (!ec && std::filesystem::exists(dir)) return {};
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(
        core::Error(ec.message(), "io").context(fmt::format("initialize data directory {}", dir.string())));
  }
  return {};
}

core::Status check_password_length(std::string_view password) {
  switch (identity::check_new_password_length(password)) {
    case identity::NewPasswordLength::kAcceptable: return {};
    case identity::NewPasswordLength::kTooShort:
      return core::fail(fmt::format("administrator password must contain at least {} characters",
                                    identity::kMinNewPasswordChars),
                        "app.password_too_short");
    case identity::NewPasswordLength::kTooLong:
      return core::fail(fmt::format("administrator password must contain at most {} characters",
                                    identity::kMaxNewPasswordChars),
                        "app.password_too_long");
  }
  return {};
}

// Derives the verifier on the bounded password worker, then stores the
// administrator.
core::Result<meta::ServerUser> bootstrap_local_administrator(const meta::MetaStore& store,
                                                             std::string_view display_name, WipedText& password) {
  // Refuse an empty name before spending a derivation on it.
  if (auto name = identity::canonical_user_name(display_name); !name) {
    return std::unexpected(identity::to_error(name.error()));
  }
  boost::asio::io_context runtime(1);
  // The derivations and the store write both run on the pool.
  core::async::BlockingPool pool({.threads = driver::users::kPasswordWorkers + 1, .thread_name = "didiz-password"});
  driver::users::LocalAuthentication auth(meta::AsyncMetaStore(store, pool), pool);
  std::optional<std::expected<identity::ServerUser, driver::users::BootstrapAdministratorError>> user;
  boost::asio::co_spawn(
      runtime,
      [&]() -> boost::asio::awaitable<void> {
        user = co_await auth.bootstrap_administrator(std::string(display_name), std::move(password.text));
      },
      boost::asio::detached);
  runtime.run();
  if (!user) return core::fail("password derivation did not finish", "app.runtime");
  if (!*user) return std::unexpected(user->error().to_error());
  return std::move(**user);
}

}  // namespace

core::Status run_bootstrap_administrator(cli::BootstrapAdministratorArgs args, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(args.runtime, registry));
  const auto& config = resolved.config;
  if (config.read_only) {
    return core::fail("cannot bootstrap an administrator in read-only mode", "app.read_only");
  }
  // The name is printed in tab-separated lines and on terminals; the user
  // records refuse control characters too, but only after the store is open
  // and the password derived.
  if (auto name = identity::canonical_user_name(args.display_name); name && core::text::has_control(name->display)) {
    return core::fail(fmt::format("user display name {} must not contain control characters",
                                  core::debug_quote(name->display)),
                      "app.display_name");
  }
  if (auto s = ensure_data_directory(config.data_dir); !s) return s;
  auto read = DIDIZ_TRY(config::resolve::read_password_input(args.password_file));
  WipedText password{read};
  driver::users::wipe_secret(read);
  if (auto s = check_password_length(password.text); !s) return s;

  const std::filesystem::path db_path = config.data_dir / meta::kMetadataFileName;
  auto store = meta::MetaStore::open(db_path);
  if (!store) {
    return std::unexpected(store.error().to_error().context(fmt::format("open metadata store {}", db_path.string())));
  }
  // No installed ecosystem migrates metadata tables yet; their migrations join
  // this list as the adapters register them.
  const meta::MigrationList migrations;
  if (auto s = meta::migrate_metadata_schema(*store, migrations); !s) return s;

  auto user = DIDIZ_TRY(bootstrap_local_administrator(*store, args.display_name, password));
  events::security::IndexSecurityEvent event;
  event.action = "administrator_bootstrap";
  event.result = "success";
  events::security::emit_index_security_event(event);
  return operator_commands::write_stdout(fmt::format("administrator\t{}\t{}\n", user.id, user.name.display));
}

}  // namespace didiz::app
