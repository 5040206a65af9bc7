#pragma once
// The `If-Match` precondition of a versioned record's update or removal: any
// version, or one of the listed versions.
//
// Thread-safety: plain value.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace didiz::storage::meta {

struct VersionPrecondition {
  std::optional<std::vector<std::uint64_t>> accepted;  // none: any version

  static VersionPrecondition any() { return {}; }
  static VersionPrecondition one_of(std::vector<std::uint64_t> versions) { return {std::move(versions)}; }
  bool admits(std::uint64_t version) const {
    return !accepted || std::find(accepted->begin(), accepted->end(), version) != accepted->end();
  }
};

}  // namespace didiz::storage::meta
