#pragma once
// The compact character-database tables behind canonical caseless names: combining
// classes, full canonical decompositions, primary composites and full case folds.
// scripts/gen-unicode-tables writes them into ucd_tables.cpp; every table is sorted
// by its first column so lookups can binary-search it.
//
// Thread-safety: constant data, read freely from any thread.

#include <cstdint>
#include <span>

namespace didiz::identity::unicode::ucd {

// Consecutive code points [first, last] sharing one non-zero combining class.
struct CombiningClassRun {
  char32_t first;
  char32_t last;
  std::uint8_t combining_class;
};

// The full (recursive) canonical decomposition of `code_point`: `length` code
// points of kDecompositionPool starting at `offset`. Hangul syllables are absent.
struct Decomposition {
  char32_t code_point;
  std::uint16_t offset;
  std::uint8_t length;
};

// A primary composite: `first` followed by `second` composes to `composite`.
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

// The full case fold of `code_point`: up to three code points, unused ones zero.
struct CaseFold {
  char32_t code_point;
  char32_t to[3];
};

extern const std::span<const CombiningClassRun> kCombiningClassRuns;
extern const std::span<const char32_t> kDecompositionPool;
extern const std::span<const Decomposition> kDecompositions;
extern const std::span<const Composition> kCompositions;
extern const std::span<const CaseFold> kCaseFolds;

}  // namespace didiz::identity::unicode::ucd
