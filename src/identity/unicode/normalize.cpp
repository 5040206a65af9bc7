#include "identity/unicode/normalize.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"
#include "identity/unicode/ucd_tables.hpp"

namespace didiz::identity::unicode {
namespace {

// Hangul syllables decompose and compose arithmetically (Unicode chapter 3.12).
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

bool is_hangul_syllable(char32_t cp) { return cp >= kSBase && cp < kSBase + kSCount; }

const ucd::Decomposition* find_decomposition(char32_t cp) {
  auto table = ucd::kDecompositions;
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const ucd::Decomposition& d, char32_t c) { return d.code_point < c; });
  return it != table.end() && it->code_point == cp ? &*it : nullptr;
}

const ucd::CaseFold* find_fold(char32_t cp) {
  auto table = ucd::kCaseFolds;
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const ucd::CaseFold& f, char32_t c) { return f.code_point < c; });
  return it != table.end() && it->code_point == cp ? &*it : nullptr;
}

// The primary composite of the pair, or 0 when they do not compose.
char32_t compose_pair(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (is_hangul_syllable(first) && (first - kSBase) % kTCount == 0 && second > kTBase &&
      second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  auto table = ucd::kCompositions;
  auto it = std::lower_bound(table.begin(), table.end(), std::pair{first, second},
                             [](const ucd::Composition& c, std::pair<char32_t, char32_t> key) {
                               return std::pair{c.first, c.second} < key;
                             });
  return it != table.end() && it->first == first && it->second == second ? it->composite : 0;
}

void append_decomposition(std::u32string& out, char32_t cp) {
  if (is_hangul_syllable(cp)) {
    char32_t index = cp - kSBase;
    out.push_back(kLBase + index / kNCount);
    out.push_back(kVBase + (index % kNCount) / kTCount);
    if (char32_t t = index % kTCount; t != 0) out.push_back(kTBase + t);
    return;
  }
  if (const auto* d = find_decomposition(cp)) {
    auto pool = ucd::kDecompositionPool.subspan(d->offset, d->length);
    out.append(pool.begin(), pool.end());
    return;
  }
  out.push_back(cp);
}

// Canonical ordering: a stable sort of every run of non-starters by class.
void reorder(std::u32string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (combining_class(text[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && combining_class(text[end]) != 0) ++end;
    if (end - i > 1) {
      std::stable_sort(text.begin() + i, text.begin() + end,
                       [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    }
    i = end;
  }
}

std::u32string decompose(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_decomposition(out, cp);
  reorder(out);
  return out;
}

// Canonical composition of decomposed, reordered text, in place. A character
// composes with the last starter unless a character of the same or a higher
// class, or any character after an adjacent starter, stands between them.
void compose(std::u32string& text) {
  if (text.empty()) return;
  std::size_t starter = 0;
  // Marks before the first starter have nothing to join.
  bool have_starter = combining_class(text[0]) == 0;
  unsigned last_class = have_starter ? 0 : 256;
  std::size_t out = 1;
  for (std::size_t in = 1; in < text.size(); ++in) {
    char32_t cp = text[in];
    unsigned cls = combining_class(cp);
    if (have_starter && (last_class < cls || last_class == 0)) {
      if (char32_t composite = compose_pair(text[starter], cp); composite != 0) {
        text[starter] = composite;
        continue;
      }
    }
    if (cls == 0) {
      starter = out;
      have_starter = true;
    }
    last_class = cls;
    text[out++] = cp;
  }
  text.resize(out);
}

}  // namespace

unsigned combining_class(char32_t cp) {
  if (cp < 0x300) return 0;
  auto table = ucd::kCombiningClassRuns;
  auto it = std::upper_bound(table.begin(), table.end(), cp,
                             [](char32_t c, const ucd::CombiningClassRun& r) { return c < r.first; });
  if (it == table.begin()) return 0;
  --it;
  return cp <= it->last ? it->combining_class : 0;
}

std::u32string nfd(std::u32string_view text) { return decompose(text); }

std::u32string nfc(std::u32string_view text) {
  std::u32string out = decompose(text);
  compose(out);
  return out;
}

std::u32string case_fold(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    } else if (const auto* f = find_fold(cp)) {
      for (char32_t to : f->to) {
        if (to != 0) out.push_back(to);
      }
    } else {
      out.push_back(cp);
    }
  }
  return out;
}

std::u32string canonical_caseless(std::u32string_view text) {
  // Folding can produce characters that decompose or marks out of order, so
  // the folded text is decomposed and reordered again before composing.
  std::u32string folded = case_fold(decompose(text));
  std::u32string out = decompose(folded);
  compose(out);
  return out;
}

std::optional<std::string> canonical_caseless_utf8(std::string_view text) {
  auto decoded = utf8_to_u32(text);
  if (!decoded) return std::nullopt;
  return u32_to_utf8(canonical_caseless(*decoded));
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = core::text::decode_utf8(text.substr(pos));
    std::size_t length = cp ? cp->length : 1;
    if (!cp || !is_white_space(cp->value)) {
      begin = std::min(begin, pos);
      end = pos + length;
    }
    pos += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::optional<std::u32string> utf8_to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = core::text::decode_utf8(text.substr(pos));
    if (!cp) return std::nullopt;
    out.push_back(cp->value);
    pos += cp->length;
  }
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) core::text::append_utf8(out, cp);
  return out;
}

}  // namespace didiz::identity::unicode
