#pragma once
// The HTML standard's named character references: 2,231 names, 106 of them
// legacy names without the final ";", each giving one or two code points.
// The table is generated (gen_html_entities.py) and sorted by name.
//
// Constant data; safe from any thread.

#include <cstddef>

namespace didiz::pypi {

struct NamedReference {
  const char* name;   // without the "&", with the ";" when the name has one
  char32_t first;
  char32_t second;    // 0 when the reference gives one code point
};

inline constexpr std::size_t kNamedReferenceCount = 2231;
extern const NamedReference kNamedReferences[kNamedReferenceCount];

}  // namespace didiz::pypi
