#pragma once
// The store tests' scratch directory: the shared one, plus the path a store
// opened in it uses for its database file.

#include <filesystem>

#include "support/temp_dir.hpp"

namespace didiz::storage::meta::test_support {

class TempDir : public ::didiz::test_support::TempDir {
 public:
  std::filesystem::path db() const { return path() / "didiz.db"; }
};

}  // namespace didiz::storage::meta::test_support
