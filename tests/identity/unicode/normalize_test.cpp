// The normalizer is checked against ICU wherever ICU's older Unicode knows the
// characters involved: every code point one by one, and seeded random sequences
// that exercise reordering, blocking, composition and folding together.
#include "identity/unicode/normalize.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace didiz::identity::unicode {
namespace {

std::u32string from_icu(const icu::UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

icu::UnicodeString to_icu(std::u32string_view s) {
  icu::UnicodeString out;
  for (char32_t c : s) out.append(static_cast<UChar32>(c));
  return out;
}

struct Icu {
  const icu::Normalizer2* nfd;
  const icu::Normalizer2* nfc;
  Icu() {
    UErrorCode status = U_ZERO_ERROR;
    nfd = icu::Normalizer2::getNFDInstance(status);
    nfc = icu::Normalizer2::getNFCInstance(status);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  std::u32string normalize(const icu::Normalizer2* n, std::u32string_view s) const {
    UErrorCode status = U_ZERO_ERROR;
    auto out = n->normalize(to_icu(s), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return from_icu(out);
  }
  std::u32string fold(std::u32string_view s) const {
    icu::UnicodeString u = to_icu(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return from_icu(u);
  }
  std::u32string caseless(std::u32string_view s) const {
    return normalize(nfc, fold(normalize(nfd, s)));
  }
};

// Characters ICU knows (assigned in its Unicode version) and whose folding is
// the one of our 16.0.0 data; Debian's ICU is older than our tables.
bool icu_knows(char32_t cp) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(cp), age);
  return age[0] != 0 && age[0] <= 16;
}

std::string hex(std::u32string_view s) {
  std::string out;
  char buf[16];
  for (char32_t c : s) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

TEST(Normalize, EveryCodePointAgreesWithIcu) {
  Icu icu;
  int checked = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (!icu_knows(cp)) continue;
    std::u32string one(1, cp);
    ASSERT_EQ(combining_class(cp), u_getCombiningClass(static_cast<UChar32>(cp))) << hex(one);
    ASSERT_EQ(hex(nfd(one)), hex(icu.normalize(icu.nfd, one))) << "NFD of " << hex(one);
    ASSERT_EQ(hex(nfc(one)), hex(icu.normalize(icu.nfc, one))) << "NFC of " << hex(one);
    ASSERT_EQ(hex(case_fold(one)), hex(icu.fold(one))) << "fold of " << hex(one);
    ++checked;
  }
  EXPECT_GT(checked, 140000);
}

TEST(Normalize, RandomSequencesAgreeWithIcu) {
  // A pool rich in what interacts: marks of many classes, decomposable and
  // foldable letters, Hangul jamo and syllables, and plain ASCII.
  std::vector<char32_t> pool;
  for (char32_t cp = 0x20; cp < 0x7F; cp += 7) pool.push_back(cp);
  for (char32_t cp = 0xC0; cp <= 0x24F; ++cp) pool.push_back(cp);
  for (char32_t cp = 0x300; cp <= 0x36F; ++cp) pool.push_back(cp);
  for (char32_t cp = 0x370; cp <= 0x3FF; ++cp) pool.push_back(cp);
  for (char32_t cp = 0x1F00; cp <= 0x1FFF; ++cp) pool.push_back(cp);
  for (char32_t cp : {0x0591, 0x05B0, 0x05BF, 0x05C4, 0x0610, 0x064B, 0x0651, 0x0670, 0x093C, 0x094D,
                      0x0E38, 0x0E48, 0x0F71, 0x0F72, 0x0F74, 0x0F80, 0x1100, 0x1112, 0x1161, 0x1175,
                      0x11A8, 0x11C2, 0xAC00, 0xAC01, 0xD55C, 0xD7A3, 0x1E9E, 0x0130, 0x0131, 0x212A,
                      0x212B, 0xFB01, 0xFB03, 0xFF21, 0x1D15E, 0x1D165, 0x1D16D, 0x0345, 0x0344,
                      0x0F73, 0x2126, 0x1E0A, 0x1E0C, 0x3099, 0x304B, 0x30AB, 0x0DCA, 0x0DD9}) {
    pool.push_back(cp);
  }
  std::erase_if(pool, [](char32_t cp) { return !icu_knows(cp); });
  Icu icu;
  std::mt19937 rng(20260101);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> length(1, 8);
  for (int i = 0; i < 20000; ++i) {
    std::u32string s;
    for (int n = length(rng); n > 0; --n) s.push_back(pool[pick(rng)]);
    ASSERT_EQ(hex(nfd(s)), hex(icu.normalize(icu.nfd, s))) << "NFD of " << hex(s);
    ASSERT_EQ(hex(nfc(s)), hex(icu.normalize(icu.nfc, s))) << "NFC of " << hex(s);
    ASSERT_EQ(hex(canonical_caseless(s)), hex(icu.caseless(s))) << "caseless of " << hex(s);
  }
}

TEST(Normalize, CharactersNewerThanIcuUseTheirOwnData) {
  // U+1C89 CYRILLIC CAPITAL LETTER TJE (Unicode 16) folds to U+1C8A; U+1ACF..
  // (Unicode 17) are combining marks above, which reorder after a class-220 mark.
  EXPECT_EQ(case_fold(U"\U00001C89"), U"\U00001C8A");
  EXPECT_NE(combining_class(0x1ACF), 0u);
  EXPECT_EQ(nfd(U"a\u1ACF\u0323"), combining_class(0x1ACF) > 220 ? U"a\u0323\u1ACF" : U"a\u1ACF\u0323");
}

TEST(Normalize, WhiteSpaceTrimming) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Alice  ", "Alice"},
      {"\t\n\v\f\rA B\r\n", "A B"},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\u3000\u3000", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // ill-formed bytes are kept as content
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Normalize, Utf8FormRefusesIllFormedText) {
  EXPECT_FALSE(canonical_caseless_utf8("a\xC3").has_value());
  EXPECT_FALSE(canonical_caseless_utf8("\xED\xA0\x80").has_value());  // a surrogate
  EXPECT_EQ(canonical_caseless_utf8("Stra\u00DFe"), "strasse");
}

}  // namespace
}  // namespace didiz::identity::unicode
