#include "app/cli/cli.hpp"

#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {

Command build_command_tree() {
  Command root{.name = "didiz",
               .about = "Multi-ecosystem artifact cache and private registry.",
               .after_help =
                   "Examples:\n"
                   "  didiz serve\n"
                   "  didiz serve --port 8080 --data-dir /var/lib/didiz\n"
                   "  didiz serve --config didiz.toml -v\n"
                   "\n"
                   "Documentation: https://didiz.dev/docs",
               .version = std::string(kVersion),
               .subcommand_required = true,
               .help_on_empty = true};
  root.subcommands = {
      build_serve_command(),   build_init_command(),        build_config_command(),
      build_bootstrap_administrator_command(),              build_revocation_command(),
      build_config_snippet_command(),                       build_index_command(),
      build_job_command(),     build_cache_command(),       build_backup_command(),
      build_restore_command(), build_import_dir_command(),  build_policy_command(),
      build_quota_command(),   build_retention_command(),   build_writer_command(),
      build_mirror_command(),  build_openapi_command(),
  };
  add_automatic_entries(root);
  return root;
}

namespace {

template <class Alternative, class T>
Decoded<Cli> wrap(Decoded<T> decoded) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return Cli{CliCommand{Alternative{std::move(*decoded)}}};
}

}  // namespace

Decoded<Cli> decode_cli(ArgMatches matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  using C = CliCommand;
  if (name == "serve") return Cli{C{C::Serve{decode_runtime_args(m)}}};
  if (name == "init") return Cli{C{C::Init{decode_runtime_args(m)}}};
  if (name == "config") return wrap<C::Config>(decode_config_command(m));
  if (name == "bootstrap-administrator") {
    return wrap<C::BootstrapAdministrator>(decode_bootstrap_administrator_args(m));
  }
  if (name == "revocation") return wrap<C::Revocation>(decode_revocation_command(m));
  if (name == "config-snippet") return wrap<C::ConfigSnippet>(decode_config_snippet_args(m));
  if (name == "index") return wrap<C::Index>(decode_index_command(m));
  if (name == "job") return wrap<C::Job>(decode_job_command(m));
  if (name == "cache") return wrap<C::Cache>(decode_cache_command(m));
  if (name == "backup") return wrap<C::Backup>(decode_backup_command(m));
  if (name == "restore") return wrap<C::Restore>(decode_restore_args(m));
  if (name == "import-dir") return wrap<C::ImportDir>(decode_import_dir_args(m));
  if (name == "policy") return wrap<C::Policy>(decode_policy_command(m));
  if (name == "quota") return wrap<C::Quota>(decode_quota_command(m));
  if (name == "retention") return wrap<C::Retention>(decode_retention_command(m));
  if (name == "writer") return wrap<C::Writer>(decode_writer_command(m));
  if (name == "mirror") return wrap<C::Mirror>(decode_mirror_command(m));
  if (name == "openapi") return Cli{C{C::Openapi{}}};
  return std::unexpected(matches.invalid_subcommand(name));
}

std::string program_name(std::string_view argv0) {
  while (!argv0.empty() && argv0.back() == '/') argv0.remove_suffix(1);
  const std::size_t slash = argv0.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !core::text::is_valid_utf8(last)) return "didiz";
  return std::string(last);
}

}  // namespace didiz::app::cli
