#pragma once
// The identifiers of the SPDX License List as data: licences and exceptions,
// each with its deprecation mark, sorted by byte value for exact,
// case-sensitive lookup. Generated into spdx_lists.cpp by
// scripts/gen-spdx-lists; the list release is named there.
//
// Constant data; safe from any thread.

#include <span>
#include <string_view>

namespace didiz::pypi {

struct SpdxIdentifier {
  std::string_view id;
  bool deprecated;
};

std::span<const SpdxIdentifier> spdx_licenses();
std::span<const SpdxIdentifier> spdx_exceptions();
// The npm packages (name@version) the tables were generated from.
std::string_view spdx_lists_source();

}  // namespace didiz::pypi
