#include "ecosystem/pypi/store/provenance_reference.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

using storage::meta::MetaErrorKind;
const std::string kHex(64, 'a');

TEST(ProvenanceReference, DecodesBothFormsAndRefusesEverythingElse) {
  using Form = ProvenanceReferenceForm;
  struct Case {
    std::string value;
    std::optional<ProvenanceReference> ok;
    MetaErrorKind error = MetaErrorKind::Decode;
  } cases[] = {
      {R"({"version":1,"sha256":"abc","size":10})", ProvenanceReference{"abc", 10, Form::kVersioned}},
      {R"( {"size":10,"version":1,"sha256":"abc"} )", std::nullopt, MetaErrorKind::DriverRecordMissing},  // " {" is text
      {R"({ "size" : 0 , "sha256":"" ,"version":1 }  )", ProvenanceReference{"", 0, Form::kVersioned}},
      {R"({"version":1,"sha256":"abc","size":18446744073709551615})",
       ProvenanceReference{"abc", UINT64_MAX, Form::kVersioned}},
      {R"({"version":1,"sha256":"abc"})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"abc","sha256":"abc","size":1})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"abc","size":1,"other":1})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"a\u0062c","size":1})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"abc","size":1},)", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"abc","size":-1})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"abc","size":1.5})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":"abc","size":18446744073709551616})", std::nullopt,
       MetaErrorKind::DriverRecordMalformed},
      {R"({"version":1,"sha256":3,"size":1})", std::nullopt, MetaErrorKind::DriverRecordMalformed},
      {R"({"version":2,"sha256":"abc","size":10})", std::nullopt, MetaErrorKind::DriverRecordSchema},
      {"abc\n12", ProvenanceReference{"abc", 12, Form::kLegacy}},
      {"abc\n+12", ProvenanceReference{"abc", 12, Form::kLegacy}},
      {"\n0", ProvenanceReference{"", 0, Form::kLegacy}},
      {"abc\n-12", std::nullopt, MetaErrorKind::DriverRecordInteger},
      {"abc\n", std::nullopt, MetaErrorKind::DriverRecordInteger},
      {"abc\n+", std::nullopt, MetaErrorKind::DriverRecordInteger},
      {"abc\n12\n", std::nullopt, MetaErrorKind::DriverRecordInteger},
      {"abc\n18446744073709551616", std::nullopt, MetaErrorKind::DriverRecordInteger},
      {"abc", std::nullopt, MetaErrorKind::DriverRecordMissing},
      {"", std::nullopt, MetaErrorKind::DriverRecordMissing},
  };
  for (const auto& c : cases) {
    auto r = decode_provenance_reference("provenance", c.value);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.value << ": " << r.error().text();
      EXPECT_EQ(*r, *c.ok) << c.value;
    } else {
      ASSERT_FALSE(r.has_value()) << c.value;
      EXPECT_EQ(r.error().kind(), c.error) << c.value << ": " << r.error().text();
    }
  }
  auto v2 = decode_provenance_reference("provenance", R"({"version":2,"sha256":"abc","size":10})");
  EXPECT_EQ(v2.error().text(),
            "driver record \"provenance\" carries unknown field \"version 2\" and needs a newer didiz");
  EXPECT_EQ(decode_provenance_reference("provenance", "abc").error().text(),
            "driver record \"provenance\" is missing field \"size\"");
}

TEST(ProvenanceReference, DigestCheckAndPublicationValues) {
  EXPECT_EQ(provenance_reference_digest(R"({"version":1,"sha256":"abc","size":10})"), std::nullopt);
  EXPECT_EQ(provenance_reference_digest(R"({"version":1,"sha256":")" + kHex + R"(","size":10})"), kHex);
  EXPECT_EQ(provenance_reference_digest(kHex + "\n5"), kHex);  // the older form passes too
  std::string upper(64, 'A');
  EXPECT_EQ(provenance_reference_digest(upper + "\n5"), std::nullopt);
  EXPECT_EQ(provenance_reference_digest(kHex + "\nx"), std::nullopt);

  using K = PublicationReference::Kind;
  struct Case {
    std::string value;
    PublicationReference expected;
  } cases[] = {
      {"", {K::kAbsent, {}}},
      {"x\n" + kHex + "\n", {K::kDigest, kHex}},
      {"x\n" + kHex, {K::kInvalid, {}}},
      {"x\n" + kHex + "\nsrc\norigin\nmore", {K::kDigest, kHex}},
      {"x\nsha256:" + kHex + "\n", {K::kInvalid, {}}},
      {"x\n" + upper + "\n", {K::kInvalid, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_publication_record(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace didiz::pypi
