#include "app/cli/admin_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/runtime_options.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {
namespace {

ArgGroup exactly_one(std::string id, std::vector<std::string> members) {
  return ArgGroup{.id = std::move(id), .members = std::move(members), .required = true, .multiple = false};
}

Arg digest_arg() { return positional("digest", "DIGEST", "Canonical `sha256:<hex>` artifact digest"); }

// A revocation leaf: its record group (empty, the record embeds the client
// options), the client options with their own groups, then its own arguments.
Command revocation_leaf(std::string name, std::string about, std::string record, std::vector<Arg> own) {
  Command cmd = leaf({.name = std::move(name), .about = std::move(about), .record = std::move(record)});
  cmd.groups.front().members.clear();
  cmd.groups.push_back(ArgGroup{.id = "AdministratorClientArgs",
                                .members = {"server", "user", "password_stdin", "password_file"}});
  cmd.args.push_back(required_option("server", "URL", "didiz server URL. HTTP requires a loopback server"));
  cmd.args.push_back(required_option("user", "USER", "Local administrator display name"));
  cmd.args.push_back(flag("password_stdin", "Read the administrator password from standard input"));
  cmd.args.push_back(
      option("password_file", "PATH", "Read the administrator password from a secret file", ValueType::kPath));
  cmd.groups.push_back(exactly_one("administrator_password_source", {"password_stdin", "password_file"}));
  for (auto& arg : own) cmd.args.push_back(std::move(arg));
  return cmd;
}

AdministratorClientArgs decode_client(RecordReader& r) {
  AdministratorClientArgs client;
  client.server = r.text("server");
  client.user = r.text("user");
  client.password_stdin = r.flag("password_stdin");
  client.password_file = r.optional_path("password_file");
  return client;
}

}  // namespace

Command build_bootstrap_administrator_command() {
  return leaf({.name = "bootstrap-administrator",
               .about = "Create the first local administrator",
               .record = "BootstrapAdministratorArgs",
               .runtime = true,
               .args = {positional("display_name", "DISPLAY_NAME", "Display name for the administrator"),
                        flag("password_stdin", "Read the password from standard input"),
                        option("password_file", "PATH", "Read the password from a secret file",
                               ValueType::kPath)},
               .groups = {exactly_one("password_source", {"password_stdin", "password_file"})}});
}

Command build_revocation_command() {
  Arg status = option("status", "STATUS", "Filter by active or lifted status", ValueType::kEnum);
  status.possible_values = possible_values<RevocationStatus>();
  return group(
      "revocation", "Create, inspect, list, and lift digest revocations",
      {
          revocation_leaf("put", "Create, retry, or reopen a digest revocation", "PutRevocationArgs",
                          {digest_arg(), required_option("reason", "REASON",
                                                         "Incident reason stored with the revocation")}),
          revocation_leaf("inspect", "Inspect one digest revocation", "InspectRevocationArgs", {digest_arg()}),
          revocation_leaf("list", "List current digest revocation records", "ListRevocationsArgs",
                          {status, option("cursor", "CURSOR", "Resume after this canonical digest"),
                           option("limit", "LIMIT", "Number of records to return, from 1 through 100",
                                  ValueType::kU64)}),
          revocation_leaf("lift", "Lift one digest revocation without changing resource visibility",
                          "LiftRevocationArgs", {digest_arg()}),
      });
}

Decoded<BootstrapAdministratorArgs> decode_bootstrap_administrator_args(ArgMatches& matches) {
  RecordReader r(matches);
  BootstrapAdministratorArgs args{.runtime = r.runtime(),
                                  .display_name = r.text("display_name"),
                                  .password_stdin = r.flag("password_stdin"),
                                  .password_file = r.optional_path("password_file")};
  return r.finish(std::move(args));
}

Decoded<RevocationCommand> decode_revocation_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "put") {
    PutRevocationArgs args{.client = decode_client(r), .digest = r.text("digest"), .reason = r.text("reason")};
    return r.finish(RevocationCommand{RevocationCommand::Put{std::move(args)}});
  }
  if (name == "inspect") {
    InspectRevocationArgs args{.client = decode_client(r), .digest = r.text("digest")};
    return r.finish(RevocationCommand{RevocationCommand::Inspect{std::move(args)}});
  }
  if (name == "list") {
    ListRevocationsArgs args{.client = decode_client(r),
                             .status = r.optional_enum<RevocationStatus>("status"),
                             .cursor = r.optional_text("cursor"),
                             .limit = r.optional_u64("limit")};
    return r.finish(RevocationCommand{RevocationCommand::List{std::move(args)}});
  }
  if (name == "lift") {
    LiftRevocationArgs args{.client = decode_client(r), .digest = r.text("digest")};
    return r.finish(RevocationCommand{RevocationCommand::Lift{std::move(args)}});
  }
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
