#pragma once
// Errors raised by the application layer itself (the dispatcher and the process
// entry), with their operator-facing texts; they convert into core::Error.
//
// Stateless; safe from any thread.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::app {

enum class AppErrorKind {
  kNotBuilt,  // "<command>: <what it needs> is not built yet"
};

// The kind string that core::Error carries for each kind.
std::string_view kind_name(AppErrorKind kind);

// A command whose subsystem does not exist yet: it decoded fully and refuses to
// pretend it ran. `command` is the command path ("cache purge resource"),
// `missing` what it needs ("the metadata store").
core::Error not_built(std::string_view command, std::string_view missing);

}  // namespace didiz::app
