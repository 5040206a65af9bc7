#include "app/dispatch.hpp"

#include <utility>

#include "app/runners.hpp"

namespace didiz::app {

core::Status dispatch_command(cli::Cli cli, const EcosystemRegistry& registry) {
  using C = cli::CliCommand;
  return std::visit(
      [&](auto&& alt) -> core::Status {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, C::Serve>) return run_serve(std::move(alt.runtime), registry);
        else if constexpr (std::is_same_v<T, C::Init>) return run_init(std::move(alt.runtime), registry);
        else if constexpr (std::is_same_v<T, C::Config>) return run_config(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::BootstrapAdministrator>)
          return run_bootstrap_administrator(std::move(alt.args), registry);
        else if constexpr (std::is_same_v<T, C::Revocation>) return run_revocation(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::ConfigSnippet>) return run_config_snippet(std::move(alt.args), registry);
        else if constexpr (std::is_same_v<T, C::Index>) return run_index(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Job>) return run_job(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Cache>) return run_cache(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Backup>) return run_backup(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Restore>) return run_restore(std::move(alt.args), registry);
        else if constexpr (std::is_same_v<T, C::ImportDir>) return run_import_dir(std::move(alt.args), registry);
        else if constexpr (std::is_same_v<T, C::Policy>) return run_policy(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Quota>) return run_quota(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Retention>) return run_retention(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Writer>) return run_writer(std::move(alt.command), registry);
        else if constexpr (std::is_same_v<T, C::Mirror>) return run_mirror(std::move(alt.command), registry);
        else {
          static_assert(std::is_same_v<T, C::Openapi>, "every command has a runner");
          return run_openapi(registry);
        }
      },
      std::move(cli.command.value));
}

}  // namespace didiz::app
