#include "ecosystem/pypi/records/upstream_provenance.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

bool points_into(std::string_view view, const std::string& text) {
  return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
}

// One bundle with one attestation; `publisher`, `attestation`, `material` and
// `envelope` replace the parts a case changes.
std::string bundles(std::string publisher = R"({"kind":"GitHub","claims":{"repository":"o/r","ref":"x"}})",
                    std::string material = R"({"certificate":"MIIC+/x==","transparency_entries":[{"logIndex":"1","x":{"a":"\/"}}]})",
                    std::string envelope = R"({"statement":"eyJ0eXBlIjoiIn0=","signature":"MEUCIQ=="})",
                    std::string version = "1") {
  return "[{\"publisher\":" + publisher + ",\"attestations\":[{\"version\":" + version +
         ",\"verification_material\":" + material + ",\"envelope\":" + envelope + "}]}]";
}

TEST(UpstreamProvenanceTest, ReadsInPlace) {
  const std::string text = bundles();
  auto r = read_upstream_attestation_bundles(text);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  const auto& b = (*r)[0];
  EXPECT_EQ(b.publisher.kind.text, "GitHub");
  ASSERT_TRUE(b.publisher.claims.has_value());
  EXPECT_EQ(b.publisher.claims->size(), 2u);
  EXPECT_EQ(b.publisher.claims->begin()->first, "ref");  // sorted by key
  ASSERT_EQ(b.attestations.size(), 1u);
  const auto& a = b.attestations[0];
  EXPECT_EQ(a.version, 1u);
  EXPECT_EQ(a.verification_material.certificate.text, "MIIC+/x==");
  ASSERT_EQ(a.verification_material.transparency_entries.size(), 1u);
  EXPECT_EQ(a.envelope.statement.text, "eyJ0eXBlIjoiIn0=");
  EXPECT_EQ(a.envelope.signature.text, "MEUCIQ==");
  for (std::string_view v : {b.publisher.kind.text, a.verification_material.certificate.text,
                             a.envelope.statement.text, a.envelope.signature.text,
                             a.verification_material.transparency_entries[0].begin()->first}) {
    EXPECT_TRUE(points_into(v, text)) << v;
  }
}

TEST(UpstreamProvenanceTest, AcceptedShapes) {
  struct {
    std::string text;
    bool claims;
    std::size_t claim_count;
  } cases[] = {
      {bundles(R"({"kind":"GitLab","claims":null})"), false, 0},
      {bundles(R"({"kind":"GitLab"})"), false, 0},
      {bundles(R"({"kind":"GitLab","claims":{}})"), true, 0},
      {bundles(R"(["GitLab"])"), false, 0},
      {bundles(R"(["GitLab",{"a":1}])"), true, 1},
      {bundles(R"({"kind":"GitLab","claims":{"k":1,"k":2}})"), true, 1},
      // A version other than 1 is the verifier's business.
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[]})",
               R"({"statement":"s","signature":"g","extra":[1]})", "2"),
       false, 0},
      {bundles(R"({"kind":"G"})", R"(["c",[]])", R"(["s","g"])"), false, 0},
  };
  for (const auto& c : cases) {
    auto r = read_upstream_attestation_bundles(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
    const auto& claims = (*r)[0].publisher.claims;
    EXPECT_EQ(claims.has_value(), c.claims) << c.text;
    if (claims) {
      EXPECT_EQ(claims->size(), c.claim_count) << c.text;
    }
  }
}

TEST(UpstreamProvenanceTest, Refusals) {
  struct {
    std::string text;
    std::string message;  // the reader's message, before " at line"
  } cases[] = {
      {bundles(R"({"kind":"G\u0069tHub"})"), "invalid type: string \"GitHub\", expected a borrowed string"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"MIIC\/x","transparency_entries":[]})"),
       "invalid type: string \"MIIC/x\", expected a borrowed string"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[{"k\u0065y":1}]})"),
       "invalid type: string \"key\", expected a borrowed string"},
      {bundles(R"({"kind":"G","claims":[]})"), "invalid type: sequence, expected a map"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[]})",
               R"({"statement":"s","signature":"g"})", "1.0"),
       "invalid type: floating point `1.0`, expected u64"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[]})",
               R"({"statement":"s","signature":"g"})", "-1"),
       "invalid value: integer `-1`, expected u64"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[]})",
               R"({"statement":"s","statement":"s","signature":"g"})"),
       "duplicate field `statement`"},
      {bundles(R"({"claims":null})"), "missing field `kind`"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c"})"), "missing field `transparency_entries`"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[]})", R"({"statement":"s"})"),
       "missing field `signature`"},
      {bundles(R"("G")"), "invalid type: string \"G\", expected struct UpstreamPublisher"},
      {bundles(R"([])"), "invalid length 0, expected struct UpstreamPublisher with 2 elements"},
      {bundles(R"({"kind":"G"})", R"(["c"])"),
       "invalid length 1, expected struct UpstreamVerificationMaterial with 2 elements"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":[]})", R"(["s"])"),
       "invalid length 1, expected struct UpstreamEnvelope with 2 elements"},
      {bundles(R"({"kind":"G"})", R"({"certificate":"c","transparency_entries":{}})"),
       "invalid type: map, expected a sequence"},
      {R"([[{"kind":"G"}]])", "invalid length 1, expected struct UpstreamAttestationBundle with 2 elements"},
      {R"([1])", "invalid type: integer `1`, expected struct UpstreamAttestationBundle"},
      {R"({"publisher":{"kind":"G"},"attestations":[]})", "invalid type: map, expected a sequence"},
      {R"([{"publisher":{"kind":"G"},"attestations":[[1,{"certificate":"c","transparency_entries":[]}]]}])",
       "invalid length 2, expected struct UpstreamAttestationObject with 3 elements"},
      {R"([{"publisher":{"kind":"G"},"attestations":["x"]}])",
       "invalid type: string \"x\", expected struct UpstreamAttestationObject"},
  };
  for (const auto& c : cases) {
    auto r = read_upstream_attestation_bundles(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_TRUE(r.error().position.has_value()) << c.text;
  }
}

TEST(UpstreamProvenanceTest, AttestationListAlone) {
  auto r = read_upstream_attestations(
      R"([{"version":1,"verification_material":{"certificate":"c","transparency_entries":[]},"envelope":{"statement":"s","signature":"g"},"unknown":true}])");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->size(), 1u);
}

}  // namespace
}  // namespace didiz::pypi
