// `init`: resolve the configuration exactly as `serve` would, start logging and
// create the data directory.

#include "app/operator/config_layer.hpp"
#include "app/runners.hpp"
#include "config/resolve/init.hpp"
#include "core/try.hpp"
#include "log/init.hpp"

namespace didiz::app {

core::Status run_init(cli::RuntimeArgs runtime, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(runtime, registry));
  if (auto s = log::require_log_file_path(resolved.config.log); !s) return s;
  // Kept until the command ends so that a file sink drains before exit.
  auto guard = DIDIZ_TRY(log::init_logging(resolved.config.log));
  return config::resolve::init_data_directory(resolved.config.data_dir);
}

}  // namespace didiz::app
