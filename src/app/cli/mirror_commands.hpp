#pragma once
// Argument records of the `mirror` commands (plan, sync and verify a cached
// index's mirror working set), with their builder and decoder. The --option
// texts are kept verbatim, in command-line order; reading them as KEY=VALUE
// setting overrides is the running command's work.
//
// Records are plain owned values; builder and decoder are stateless.

#include <string>
#include <variant>
#include <vector>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct PrefetchOptions {
  RuntimeArgs runtime{};
  std::string index{};                   // configured index name or route
  std::vector<std::string> overrides{};  // each --option text, in command-line order
  bool operator==(const PrefetchOptions&) const = default;
};

struct PrefetchPlanArgs {
  PrefetchOptions options{};
  bool operator==(const PrefetchPlanArgs&) const = default;
};
struct PrefetchSyncArgs {
  PrefetchOptions options{};
  bool operator==(const PrefetchSyncArgs&) const = default;
};
struct PrefetchVerifyArgs {
  PrefetchOptions options{};
  bool operator==(const PrefetchVerifyArgs&) const = default;
};

// The alternatives' order is the run mode's: plan, sync, verify.
struct MirrorCommand {
  struct Plan {
    PrefetchPlanArgs args{};
    bool operator==(const Plan&) const = default;
  };
  struct Sync {
    PrefetchSyncArgs args{};
    bool operator==(const Sync&) const = default;
  };
  struct Verify {
    PrefetchVerifyArgs args{};
    bool operator==(const Verify&) const = default;
  };
  std::variant<Plan, Sync, Verify> value;
  bool operator==(const MirrorCommand&) const = default;
};

Command build_mirror_command();
Decoded<MirrorCommand> decode_mirror_command(ArgMatches& matches);

}  // namespace didiz::app::cli
