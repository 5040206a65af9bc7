#pragma once
// Argument records of the `job` commands (history, hand-run jobs, reindex,
// placement repair, authority drain), with their builder and decoder. Range and
// emptiness checks of the values belong to the command that runs.
//
// Records are plain owned values; builder and decoder are stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct JobListArgs {
  RuntimeArgs runtime{};
  bool operator==(const JobListArgs&) const = default;
};

struct JobShowArgs {
  RuntimeArgs runtime{};
  std::string id{};
  bool operator==(const JobShowArgs&) const = default;
};

struct JobCommand {
  struct List {
    JobListArgs args{};
    bool operator==(const List&) const = default;
  };
  struct Show {
    JobShowArgs args{};
    bool operator==(const Show&) const = default;
  };
  struct Run {
    RuntimeArgs runtime{};
    std::optional<std::string> command{};  // absent: the command lists what is registered
    std::string target{};
    std::optional<std::string> source{};
    std::optional<std::uint64_t> item_limit{};    // absent: the job's default
    std::optional<std::uint64_t> concurrency{};   // absent: the job's default
    std::optional<std::uint64_t> timeout_secs{};  // absent: the job's default
    bool operator==(const Run&) const = default;
  };
  struct Reindex {
    RuntimeArgs runtime{};
    std::uint64_t chunk_size = 1000;
    bool operator==(const Reindex&) const = default;
  };
  struct RepairPlacements {
    RuntimeArgs runtime{};
    std::uint64_t batch = 256;
    bool operator==(const RepairPlacements&) const = default;
  };
  struct Drain {
    RuntimeArgs runtime{};
    std::string authority{};
    bool operator==(const Drain&) const = default;
  };
  std::variant<List, Show, Run, Reindex, RepairPlacements, Drain> value;
  bool operator==(const JobCommand&) const = default;
};

Command build_job_command();
Decoded<JobCommand> decode_job_command(ArgMatches& matches);

}  // namespace didiz::app::cli
