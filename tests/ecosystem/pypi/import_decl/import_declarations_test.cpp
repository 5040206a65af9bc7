#include "ecosystem/pypi/import_decl/import_declarations.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

ImportEntrySet entries(std::initializer_list<ImportEntry> list) { return ImportEntrySet(list); }

TEST(ImportDeclarations, WritesTheStoredForms) {
  struct Case {
    ImportDeclarations value;
    std::string json;
  } cases[] = {
      {ImportsBefore25{}, R"("Before25")"},
      {ImportsV1{}, R"({"V1":{"exclusive":null,"shared":null}})"},
      {ImportsV1{ImportEntrySet{}, ImportEntrySet{}}, R"({"V1":{"exclusive":[],"shared":[]}})"},
      {ImportsV1{entries({{"zeta", false}, {"alpha", true}, {"alpha", false}}), std::nullopt},
       R"({"V1":{"exclusive":[{"name":"alpha","private":false},{"name":"alpha","private":true},{"name":"zeta","private":false}],"shared":null}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_import_declarations(c.value), c.json);
    auto back = read_import_declarations(c.json);
    ASSERT_TRUE(back) << c.json << ": " << back.error().message;
    EXPECT_EQ(*back, c.value) << c.json;
  }
}

TEST(ImportDeclarations, ReadsEveryTaggedSpelling) {
  struct Case {
    std::string json;
    ImportDeclarations expected;
  } cases[] = {
      {R"({"Before25":null})", ImportsBefore25{}},
      {R"({"V1":[null,[]]})", ImportsV1{std::nullopt, ImportEntrySet{}}},
      {R"({"V1":{"shared":[],"extra":1}})", ImportsV1{std::nullopt, ImportEntrySet{}}},
      {R"({"V1":{"exclusive":[{"name":"b","private":false},{"name":"a","private":false},{"name":"b","private":false}]}})",
       ImportsV1{entries({{"a", false}, {"b", false}}), std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = read_import_declarations(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.json;
  }
}

TEST(ImportDeclarations, RefusesMalformedForms) {
  struct Case {
    std::string json;
    std::string fragment;  // part of the reader's message
  } cases[] = {
      {R"("V1")", "V1"},
      {R"("V2")", "unknown variant `V2`, expected `Before25` or `V1`"},
      {R"({"V1":[null,[],[]]})", ""},
      {R"({"V1":[null]})", "invalid length 1, expected struct variant ImportDeclarations::V1 with 2 elements"},
      {R"({"V1":{"shared":[],"shared":[]}})", "duplicate field `shared`"},
      {R"({"Before25":null,"V1":null})", ""},
      {R"(7)", "invalid type"},
  };
  for (const auto& c : cases) {
    auto got = read_import_declarations(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_NE(got.error().message.find(c.fragment), std::string::npos) << c.json << ": " << got.error().message;
  }
}

}  // namespace
}  // namespace didiz::pypi
