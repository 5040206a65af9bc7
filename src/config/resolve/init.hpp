#pragma once
// Data directory initialisation for `init`: creates the directory with its
// missing parents and writes nothing into it; the stores create their own files
// later.
//
// Thread-safety: touches only the given path; call from one thread.

#include <filesystem>

#include "core/error.hpp"

namespace didiz::config::resolve {

// An existing directory is left alone ("data directory already exists"); a
// missing one is created ("initialized data directory"); both logged at info
// with the field `path`. Something other than a directory at the path is
// refused, so a mistyped path cannot pass for a usable data directory.
core::Status init_data_directory(const std::filesystem::path& path);

}  // namespace didiz::config::resolve
