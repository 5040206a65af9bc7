#pragma once
// The failure of collecting blob references across ecosystems: the stored
// repository ecosystems could not be read, some have no blob-reference
// driver, or one ecosystem's scan failed.
//
// Thread-safety: a plain value.

#include <set>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "storage/meta/error.hpp"

namespace didiz::driver::state {

class MissingReferenceDriversError {
 public:
  enum class Kind { ReadEcosystems, MissingDrivers, Scan };

  static MissingReferenceDriversError read_ecosystems(storage::meta::MetaError e);
  // Names in ascending order.
  static MissingReferenceDriversError missing_drivers(std::set<std::string> ecosystems);
  static MissingReferenceDriversError scan(std::string ecosystem, core::Error cause);

  Kind kind() const { return kind_; }
  // "read repository ecosystems: <store error>", "metadata contains
  // repositories for ecosystems without blob-reference drivers: a, b", or
  // "scan <name> blob references: <error>".
  std::string text() const;
  core::Error to_error() const;

 private:
  MissingReferenceDriversError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace didiz::driver::state
