#pragma once
// One runner per command family: each takes its decoded record by value and the
// ecosystem registry, runs the command to its end and returns its outcome. They
// are the extension point of the command line: the serve loop and the operator
// commands provide them as their subsystems are built.
//
// Runners run on the calling thread; those that need asynchronous work create
// their own runtime for the length of the command.

#include "app/cli/cli.hpp"
#include "app/ecosystem_registry.hpp"
#include "core/error.hpp"

namespace didiz::app {

core::Status run_serve(cli::RuntimeArgs runtime, const EcosystemRegistry& registry);
core::Status run_init(cli::RuntimeArgs runtime, const EcosystemRegistry& registry);
core::Status run_config(cli::ConfigCommand command, const EcosystemRegistry& registry);
core::Status run_bootstrap_administrator(cli::BootstrapAdministratorArgs args, const EcosystemRegistry& registry);
core::Status run_revocation(cli::RevocationCommand command, const EcosystemRegistry& registry);
core::Status run_config_snippet(cli::ConfigSnippetArgs args, const EcosystemRegistry& registry);
core::Status run_index(cli::IndexCommand command, const EcosystemRegistry& registry);
core::Status run_job(cli::JobCommand command, const EcosystemRegistry& registry);
core::Status run_cache(cli::CacheCommand command, const EcosystemRegistry& registry);
core::Status run_backup(cli::BackupCommand command, const EcosystemRegistry& registry);
core::Status run_restore(cli::RestoreArgs args, const EcosystemRegistry& registry);
core::Status run_import_dir(cli::ImportDirArgs args, const EcosystemRegistry& registry);
core::Status run_policy(cli::PolicyCommand command, const EcosystemRegistry& registry);
core::Status run_quota(cli::QuotaCommand command, const EcosystemRegistry& registry);
core::Status run_retention(cli::RetentionCommand command, const EcosystemRegistry& registry);
core::Status run_writer(cli::WriterCommand command, const EcosystemRegistry& registry);
core::Status run_mirror(cli::MirrorCommand command, const EcosystemRegistry& registry);
core::Status run_openapi(const EcosystemRegistry& registry);

}  // namespace didiz::app
