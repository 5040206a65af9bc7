#pragma once
// Argument records of the `writer` commands, which change the single-writer
// identity of a data directory offline, with their builder and decoder. The
// identity being claimed or replaced is the configured one, not an argument.
//
// Records are plain owned values; builder and decoder are stateless.

#include <string>
#include <variant>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct WriterPromoteArgs {
  RuntimeArgs runtime{};
  std::string replacement{};  // verbatim; may be empty, the command judges it
  bool operator==(const WriterPromoteArgs&) const = default;
};

struct WriterClaimArgs {
  RuntimeArgs runtime{};
  bool operator==(const WriterClaimArgs&) const = default;
};

struct WriterCommand {
  struct Promote {
    WriterPromoteArgs args{};
    bool operator==(const Promote&) const = default;
  };
  struct Claim {
    WriterClaimArgs args{};
    bool operator==(const Claim&) const = default;
  };
  std::variant<Promote, Claim> value;
  bool operator==(const WriterCommand&) const = default;
};

Command build_writer_command();
Decoded<WriterCommand> decode_writer_command(ArgMatches& matches);

}  // namespace didiz::app::cli
