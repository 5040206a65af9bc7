#pragma once
// How the metadata repair judges each Python index row: whether it is usable
// and, when it is not, what the repair does about it. Only rows the system
// can rebuild by itself (cached upstream data) or that are unusable beyond
// doubt are removed; every other finding is left to the operator
// ("report-only").
//
// A row's owner is the longest configured proxy (upstream-backed) or hosted
// Python index name N for which the key rest is N, "/" and at least one more
// character; index names may hold "/", so with indexes a and a/b the rest
// a/b/x belongs to a/b.
//
// Pure functions; safe from any thread. Classification never fails.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/resolved_config.hpp"

namespace didiz::pypi {

// The families the repair reads, in inventory order.
inline constexpr std::array<char, 8> kRepairFamilies = {'i', 'f', 'd', 'n', 'p', 'u', 'o', 'a'};

struct RepairRow {
  std::string key;  // the full key
  std::string value;
};

// Every row of each repair family, in key order; lists follow kRepairFamilies.
struct RepairInventory {
  std::array<std::vector<RepairRow>, kRepairFamilies.size()> families;
};

struct RowRepair {
  enum class Kind : std::uint8_t {
    kDeleteRow,            // `key` is removed
    kRemoveCachedPage,     // the page `key` and its freshness overlay are removed
    kRemoveCachedProject,  // the project row of (`index`, `project`), one project fewer
    kReportOnly,
  };
  Kind kind = Kind::kReportOnly;
  std::string key;
  std::string index;
  std::string project;
  friend bool operator==(const RowRepair&, const RowRepair&) = default;
};

struct RepairFinding {
  std::string key_text;  // the key rest, escaped (repair_key_text)
  std::string message;
  RowRepair repair;
  std::string_view kind;    // the family label
  std::string_view action;  // "remove" or "report-only"
  friend bool operator==(const RepairFinding&, const RepairFinding&) = default;
};

// The configured Python indexes that own rows, each list sorted and unique.
struct RepairIndexNames {
  std::vector<std::string> proxy;
  std::vector<std::string> hosted;
};
RepairIndexNames repair_index_names(std::span<const config::resolve::ResolvedIndex> indexes);

struct RowOwner {
  std::string_view index;
  std::string_view remainder;  // the key rest after the index and its "/"
  bool proxy = false;
};
// The longest proxy or hosted name that owns `rest`, or none.
std::optional<RowOwner> resolve_row_owner(std::string_view rest, const RepairIndexNames& names);

// Tab, line feed and carriage return as \t, \n, \r; ', " and \ behind a
// backslash; 0x20 to 0x7E as they are; every other character as \u{hex}
// (NUL is \u{0}, é is \u{e9}); a byte outside well-formed UTF-8 as \x and two
// hex digits.
std::string repair_key_text(std::string_view rest);

// The findings of every unusable row, sorted stably by family label and then
// key text, bytewise.
std::vector<RepairFinding> plan_row_repairs(const RepairInventory& inventory,
                                            std::span<const config::resolve::ResolvedIndex> indexes);

}  // namespace didiz::pypi
