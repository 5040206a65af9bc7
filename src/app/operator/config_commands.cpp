// `config check`, `index list` and `index show`: commands that work from the
// configuration alone and never open the data directory.

#include <algorithm>
#include <chrono>
#include <string>

#include "app/operator/config_layer.hpp"
#include "app/operator/failure_texts.hpp"
#include "driver/index_description.hpp"
#include "app/runners.hpp"
#include "config/resolve/webhook_targets.hpp"
#include "core/env/clock.hpp"
#include "core/quote.hpp"
#include "core/try.hpp"
#include "log/init.hpp"

namespace didiz::app {
namespace {

using config::resolve::ResolvedConfig;

std::string availability_description(const ResolvedConfig& config) {
  const auto& a = config.availability;
  std::string text;
  if (a.mode == config::model::AvailabilityMode::kNone) {
    text = "none (single node)";
  } else {
    std::string role;
    if (a.replication) {
      if (const auto* primary = std::get_if<config::resolve::PrimaryRole>(&*a.replication)) {
        role = "primary, source " + core::debug_quote(primary->source);
      } else {
        role = "replica, upstream " + core::debug_quote(std::get<config::resolve::ReplicaRole>(*a.replication).upstream);
      }
    }
    text = std::string(config::resolve::mode_name(a.mode)) + " (" + role + ")";
  }
  if (a.members) {
    const std::size_t n = a.members->size();
    text += ", group " + core::debug_quote(a.group.value_or("")) + " (" + std::to_string(n) + " member" +
            (n == 1 ? "" : "s") + ")";
  }
  return text;
}

std::string_view scheme_of(const config::resolve::TlsSetting& tls) {
  if (std::holds_alternative<config::resolve::CertificateFiles>(tls)) return "https";
  if (std::holds_alternative<config::resolve::AcmeSetting>(tls)) return "https+acme";
  return "http";
}

core::Status run_config_check(const cli::ConfigCheckArgs& args, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(args.runtime, registry));
  const ResolvedConfig& config = resolved.config;
  if (auto s = config::resolve::validate_auth_and_blob_config(config, resolved.ecosystems); !s) {
    return std::unexpected(std::move(s.error()).context("validate configuration"));
  }
  // The check reports its own wording for an unresolvable host, naming it
  // quoted, where the server start reports the configuration's own error.
  auto listen = config::resolve::first_listen_address(config.host, config.port);
  if (!listen) {
    return core::fail("`host` " + core::debug_quote(config.host) + " with `port` " + std::to_string(config.port) +
                      " cannot resolve to a listen address: " +
                      listen.error().text_or("could not resolve to any address"));
  }
  DIDIZ_TRY_VOID(config::resolve::read_signing_key(config));
  if (auto s = log::require_log_file_path(config.log); !s) {
    return std::unexpected(operator_commands::logging_configuration_failure(std::move(s.error())));
  }
  for (const auto& index : config.indexes) {
    const auto* adapter = resolved.ecosystems.find(index.ecosystem);
    core::Status compiled = adapter != nullptr
                                ? adapter->compile_index_settings(index)
                                : core::Status(std::unexpected(core::Error("ecosystem " + index.ecosystem +
                                                                           " is not installed")));
    if (!compiled) return std::unexpected(std::move(compiled.error()).context("compile ecosystem settings for " + index.name));
  }
  DIDIZ_TRY_VOID(config::resolve::build_webhook_targets(config.indexes, resolved.ecosystems));
  const std::size_t n = config.indexes.size();
  std::string out = "configuration is valid\n";
  out += "  listen: " + std::string(scheme_of(config.tls)) + "://" + listen->text + "\n";
  out += "  indexes: " + std::to_string(n) + " configured index" + (n == 1 ? "" : "es") + "\n";
  out += "  availability: " + availability_description(config) + "\n";
  return operator_commands::write_stdout(out);
}

std::int64_t now_unix() {
  return std::max<std::int64_t>(core::env::system_clock()->unix_seconds(), 0);
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

core::Status run_index_list(const cli::IndexListArgs& args, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(args.runtime, registry));
  if (auto s = operator_commands::write_stdout("name\troute\tecosystem\tkind\tuploads\n"); !s) return s;
  for (const auto& d : driver::describe_indexes(resolved.config.indexes, now_unix())) {
    if (args.ecosystem && *args.ecosystem != d.ecosystem) continue;
    std::string row = d.name + "\t" + d.route + "\t" + d.ecosystem + "\t" + d.kind + "\t" +
                      std::string(flag(d.uploads)) + "\n";
    if (auto s = operator_commands::write_stdout(row); !s) return s;
  }
  return {};
}

core::Status run_index_show(const cli::IndexShowArgs& args, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(args.runtime, registry));
  for (const auto& d : driver::describe_indexes(resolved.config.indexes, now_unix())) {
    if (d.name != args.index && d.route != args.index) continue;
    std::string out = "name\t" + d.name + "\nroute\t" + d.route + "\necosystem\t" + d.ecosystem + "\nkind\t" +
                      d.kind + "\nuploads\t" + std::string(flag(d.uploads)) + "\n";
    if (!d.layers.empty()) {
      out += "layers\t";
      for (std::size_t i = 0; i < d.layers.size(); ++i) out += (i ? ", " : "") + d.layers[i];
      out += "\n";
    }
    if (d.upstream) out += "upstream\t" + *d.upstream + "\noffline\t" + std::string(flag(d.offline)) + "\n";
    if (d.upload_to) out += "upload_to\t" + *d.upload_to + "\n";
    return operator_commands::write_stdout(out);
  }
  return core::fail("unknown index " + core::debug_quote(args.index));
}

}  // namespace

core::Status run_config(cli::ConfigCommand command, const EcosystemRegistry& registry) {
  return run_config_check(std::get<cli::ConfigCommand::Check>(command.value).args, registry);
}

core::Status run_index(cli::IndexCommand command, const EcosystemRegistry& registry) {
  if (const auto* list = std::get_if<cli::IndexCommand::List>(&command.value)) return run_index_list(list->args, registry);
  return run_index_show(std::get<cli::IndexCommand::Show>(command.value).args, registry);
}

}  // namespace didiz::app
