#pragma once
// File overrides: a small stored record per (index, project, file name) that
// hides a file or imposes a yank state on it, for files an index lists from an
// upstream page without owning an upload row.
//
// Row "pypi\0o\0index/project/filename"; value {"hidden":B,"yanked":Y}. A row
// exists only while its override is hidden or yanked: a missing row reads as
// the default (not hidden, not yanked). Rows decode strictly: a member this
// version does not know is reported as needing a newer version rather than
// read without it, and is named before any wrong value.
//
// The writer runs inside a driver transaction and blocks; async callers use
// the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/codec/codec.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

struct FileOverride {
  bool hidden = false;
  YankState yanked;

  bool is_default() const { return !hidden && !yanked.is_yanked(); }
  // {"hidden":..,"yanked":..}; cannot fail.
  std::string encode() const;
  friend bool operator==(const FileOverride&, const FileOverride&) = default;
};

constexpr auto describe(core::codec::Tag<FileOverride>) {
  using R = FileOverride;
  namespace c = core::codec;
  return c::record<R>("FileOverride", c::field("hidden", &R::hidden), c::field("yanked", &R::yanked))
      .deny_unknown_fields();
}

struct SetHidden {
  bool hidden = false;
};
struct SetYanked {
  YankState yanked;
};
using FileOverrideAction = std::variant<SetHidden, SetYanked>;

std::string file_override_key(std::string_view index, std::string_view project, std::string_view filename);
// Every override row of a project begins with this.
std::string file_override_prefix(std::string_view index, std::string_view project);

// Reads a row's text. A member other than "hidden" and "yanked" fails with the
// store's driver-record schema error naming it (the first in byte order);
// anything else wrong with the text with the driver-record decode error
// carrying the reader's message.
storage::meta::MetaResult<FileOverride> decode_file_override(std::string_view key, std::string_view text);

// Applies one change to the override row `key`. Returns the change's label
// ("hide", "restore", "yank", "unyank"), or nothing when the value was already
// the asked one (nothing is written then). Writes the row while the override is
// hidden or yanked, removes it otherwise.
storage::meta::MetaResult<std::optional<std::string>> apply_file_override_action(storage::meta::DriverTransaction& txn,
                                                                                 std::string_view key,
                                                                                 const FileOverrideAction& action);

}  // namespace didiz::pypi
