#pragma once
// Argument records of the report commands `policy dry-run`, `quota list`,
// `quota inspect`, `retention dry-run` and `retention export`, with their
// builders and decoders. Ranges named in the help (such as a page size from 1
// through 1000) are the running command's to enforce.
//
// Records are plain owned values; builders and decoders are stateless.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct PolicyDryRunArgs {
  RuntimeArgs runtime{};
  std::optional<std::string> index{};
  std::optional<std::string> resource{};
  bool operator==(const PolicyDryRunArgs&) const = default;
};

struct QuotaListArgs {
  RuntimeArgs runtime{};
  bool operator==(const QuotaListArgs&) const = default;
};

struct QuotaInspectArgs {
  RuntimeArgs runtime{};
  std::string index{};
  bool operator==(const QuotaInspectArgs&) const = default;
};

struct RetentionDryRunArgs {
  RuntimeArgs runtime{};
  std::string index{};
  std::optional<std::filesystem::path> rules{};
  std::optional<std::uint64_t> limit{};
  std::optional<std::string> cursor{};
  bool operator==(const RetentionDryRunArgs&) const = default;
};

struct RetentionExportArgs {
  RuntimeArgs runtime{};
  std::string index{};
  std::optional<std::filesystem::path> rules{};
  std::optional<std::string> cursor{};
  bool operator==(const RetentionExportArgs&) const = default;
};

struct PolicyCommand {
  struct DryRun {
    PolicyDryRunArgs args{};
    bool operator==(const DryRun&) const = default;
  };
  std::variant<DryRun> value;
  bool operator==(const PolicyCommand&) const = default;
};

struct QuotaCommand {
  struct List {
    QuotaListArgs args{};
    bool operator==(const List&) const = default;
  };
  struct Inspect {
    QuotaInspectArgs args{};
    bool operator==(const Inspect&) const = default;
  };
  std::variant<List, Inspect> value;
  bool operator==(const QuotaCommand&) const = default;
};

struct RetentionCommand {
  struct DryRun {
    RetentionDryRunArgs args{};
    bool operator==(const DryRun&) const = default;
  };
  struct Export {
    RetentionExportArgs args{};
    bool operator==(const Export&) const = default;
  };
  std::variant<DryRun, Export> value;
  bool operator==(const RetentionCommand&) const = default;
};

Command build_policy_command();
Command build_quota_command();
Command build_retention_command();

Decoded<PolicyCommand> decode_policy_command(ArgMatches& matches);
Decoded<QuotaCommand> decode_quota_command(ArgMatches& matches);
Decoded<RetentionCommand> decode_retention_command(ArgMatches& matches);

}  // namespace didiz::app::cli
