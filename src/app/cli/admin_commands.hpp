#pragma once
// Argument records of `bootstrap-administrator` and of the `revocation` client
// commands, with their builders and decoders. Passwords never travel as option
// values: each command takes exactly one of --password-stdin and
// --password-file, which the parser enforces.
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

struct BootstrapAdministratorArgs {
  RuntimeArgs runtime{};
  std::string display_name{};
  bool password_stdin = false;  // set exactly when password_file is absent
  std::optional<std::filesystem::path> password_file{};
  bool operator==(const BootstrapAdministratorArgs&) const = default;
};

// How a client command reaches a running server as an administrator.
struct AdministratorClientArgs {
  std::string server{};  // checked by the command: https, or http to a loopback host
  std::string user{};
  bool password_stdin = false;
  std::optional<std::filesystem::path> password_file{};
  bool operator==(const AdministratorClientArgs&) const = default;
};

struct PutRevocationArgs {
  AdministratorClientArgs client{};
  std::string digest{};  // checked by the command as sha256:<64 lower-case hex>
  std::string reason{};
  bool operator==(const PutRevocationArgs&) const = default;
};

struct InspectRevocationArgs {
  AdministratorClientArgs client{};
  std::string digest{};
  bool operator==(const InspectRevocationArgs&) const = default;
};

struct ListRevocationsArgs {
  AdministratorClientArgs client{};
  std::optional<RevocationStatus> status{};
  std::optional<std::string> cursor{};
  std::optional<std::uint64_t> limit{};  // sent unchanged; the server enforces its range
  bool operator==(const ListRevocationsArgs&) const = default;
};

struct LiftRevocationArgs {
  AdministratorClientArgs client{};
  std::string digest{};
  bool operator==(const LiftRevocationArgs&) const = default;
};

struct RevocationCommand {
  struct Put {
    PutRevocationArgs args{};
    bool operator==(const Put&) const = default;
  };
  struct Inspect {
    InspectRevocationArgs args{};
    bool operator==(const Inspect&) const = default;
  };
  struct List {
    ListRevocationsArgs args{};
    bool operator==(const List&) const = default;
  };
  struct Lift {
    LiftRevocationArgs args{};
    bool operator==(const Lift&) const = default;
  };
  std::variant<Put, Inspect, List, Lift> value;
  bool operator==(const RevocationCommand&) const = default;
};

Command build_bootstrap_administrator_command();
Command build_revocation_command();

Decoded<BootstrapAdministratorArgs> decode_bootstrap_administrator_args(ArgMatches& matches);
Decoded<RevocationCommand> decode_revocation_command(ArgMatches& matches);

}  // namespace didiz::app::cli
