// Runners of the commands whose subsystems are not built yet. Each command has
// already decoded fully when it gets here; it refuses with the name of what it
// needs instead of pretending to have run. A runner's definition moves to its
// family's own file when that subsystem lands.

#include <array>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "app/runners.hpp"

namespace didiz::app {
namespace {

// "<group> <leaf>" for the alternative that a nested choice holds; the names are
// in the order of the choice's alternatives.
template <class Choice, std::size_t N>
std::string leaf_path(std::string_view group, const Choice& choice,
                      const std::array<std::string_view, N>& leaves) {
  static_assert(std::variant_size_v<decltype(choice.value)> == N, "one name per alternative");
  return std::string(group) + " " + std::string(leaves[choice.value.index()]);
}

core::Status refuse(std::string_view command, std::string_view missing) {
  return std::unexpected(not_built(command, missing));
}

}  // namespace

core::Status run_revocation(cli::RevocationCommand command, const EcosystemRegistry&) {
  return refuse(leaf_path("revocation", command, std::array<std::string_view, 4>{"put", "inspect", "list", "lift"}),
                "the revocation client");
}

core::Status run_config_snippet(cli::ConfigSnippetArgs, const EcosystemRegistry&) {
  return refuse("config-snippet", "client-snippet support");
}

core::Status run_job(cli::JobCommand command, const EcosystemRegistry&) {
  const bool history = command.value.index() <= 1;
  return refuse(leaf_path("job", command,
                          std::array<std::string_view, 6>{"list", "show", "run", "reindex", "repair-placements",
                                                          "drain"}),
                history ? "the job-run history" : "the job scheduler");
}

core::Status run_backup(cli::BackupCommand command, const EcosystemRegistry&) {
  return refuse(leaf_path("backup", command, std::array<std::string_view, 2>{"create", "verify"}),
                "offline backup");
}

core::Status run_restore(cli::RestoreArgs, const EcosystemRegistry&) {
  return refuse("restore", "offline restore");
}

core::Status run_import_dir(cli::ImportDirArgs, const EcosystemRegistry&) {
  return refuse("import-dir", "directory import");
}

core::Status run_policy(cli::PolicyCommand command, const EcosystemRegistry&) {
  return refuse(leaf_path("policy", command, std::array<std::string_view, 1>{"dry-run"}), "the policy preview");
}

core::Status run_quota(cli::QuotaCommand command, const EcosystemRegistry&) {
  return refuse(leaf_path("quota", command, std::array<std::string_view, 2>{"list", "inspect"}),
                "the quota report");
}

core::Status run_retention(cli::RetentionCommand command, const EcosystemRegistry&) {
  return refuse(leaf_path("retention", command, std::array<std::string_view, 2>{"dry-run", "export"}),
                "retention planning");
}

core::Status run_mirror(cli::MirrorCommand command, const EcosystemRegistry&) {
  return refuse(leaf_path("mirror", command, std::array<std::string_view, 3>{"plan", "sync", "verify"}),
                "mirroring");
}

core::Status run_openapi(const EcosystemRegistry&) { return refuse("openapi", "the API description"); }

}  // namespace didiz::app
