#include "ecosystem/pypi/simple/incoming_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

const std::string kUpper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
const std::string kLower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

std::string rewrite(const std::string& in) {
  auto f = read_incoming_file(in);
  EXPECT_TRUE(f.has_value()) << in << " -> " << (f ? "" : f.error().display());
  return f ? write_incoming_file(*f) : std::string();
}

TEST(IncomingFile, WrittenFormTable) {
  struct Case {
    std::string in, out;
  };
  const std::string u = R"("filename":"a-1.0.tar.gz","url":"https://x/a-1.0.tar.gz")";
  const Case cases[] = {
      // Defaults: empty hashes, yanked false, core-metadata false, no dist-info-metadata.
      {"{" + u + "}", "{" + u + R"(,"hashes":{},"yanked":false,"core-metadata":false})"},
      // Empty reason stays a reason.
      {"{" + u + R"(,"yanked":""})", "{" + u + R"(,"hashes":{},"yanked":"","core-metadata":false})"},
      // dist-info-metadata object is the effective marker, written under both keys.
      {"{" + u + R"(,"core-metadata":false,"dist-info-metadata":{"sha256":")" + kLower + R"("}})",
       "{" + u + R"(,"hashes":{},"yanked":false,"core-metadata":{"sha256":")" + kLower +
           R"("},"dist-info-metadata":{"sha256":")" + kLower + R"("}})"},
      // core-metadata true wins over a dist-info object.
      {"{" + u + R"(,"core-metadata":true,"dist-info-metadata":{"sha256":"x"}})",
       "{" + u + R"(,"hashes":{},"yanked":false,"core-metadata":true,"dist-info-metadata":true})"},
      // Hash names sorted; a repeated name keeps the last value; sha512 untouched.
      {"{" + u + R"(,"hashes":{"sha512":"ZZ","sha256":"bad","sha256":")" + kUpper + R"("}})",
       "{" + u + R"(,"hashes":{"sha256":")" + kLower + R"(","sha512":"ZZ"},"yanked":false,"core-metadata":false})"},
      // Invalid sha256 (63 chars, 'g') dropped; a marker losing it keeps an empty object.
      {"{" + u + R"(,"hashes":{"sha256":")" + kLower.substr(1) + R"("},"core-metadata":{"sha256":"g"}})",
       "{" + u + R"(,"hashes":{},"yanked":false,"core-metadata":{},"dist-info-metadata":{}})"},
      // Nulls collapse for the optional members; provenance null stays.
      {"{" + u + R"(,"requires-python":null,"size":null,"upload-time":null,"gpg-sig":null,"provenance":null})",
       "{" + u + R"(,"hashes":{},"yanked":false,"core-metadata":false,"provenance":null})"},
      // Every member in the fixed order; unknown keys (even nested objects) dropped; "/" and U+007F unescaped.
      {R"({"provenance":"https://p/x","gpg-sig":true,"data-dist-info-metadata":{"a":[1,{}]},"size":12,)"
       R"("upload-time":"2024-01-01T00:00:00Z","requires-python":">=3.8","yanked":true,"url":"u/\u007f","filename":"f"})",
       "{\"filename\":\"f\",\"url\":\"u/\x7f\",\"hashes\":{},\"requires-python\":\">=3.8\",\"size\":12,"
       "\"upload-time\":\"2024-01-01T00:00:00Z\",\"yanked\":true,\"core-metadata\":false,\"gpg-sig\":true,"
       "\"provenance\":\"https://p/x\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite(c.in), c.out) << c.in;
    // The written form is a fixed point.
    EXPECT_EQ(rewrite(c.out), c.out);
  }
}

TEST(IncomingFile, RefusedEntries) {
  struct Case {
    std::string in, message;
  };
  const std::string u = R"("filename":"f","url":"u")";
  const Case cases[] = {
      {"{" + u + R"(,"yanked":null})", "invalid type: null, expected a boolean or a reason string"},
      {"{" + u + R"(,"core-metadata":null})", "invalid type: null, expected a boolean or a hashes object"},
      {"{" + u + R"(,"dist-info-metadata":"x"})", "invalid type: string \"x\", expected a boolean or a hashes object"},
      {"{" + u + R"(,"core-metadata":{"sha256":1}})", "invalid type: integer `1`, expected a string"},
      {"{" + u + R"(,"hashes":null})", "invalid type: null, expected a map"},
      {"{" + u + R"(,"provenance":1})", "invalid type: integer `1`, expected a string"},
      {"{" + u + R"(,"size":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + u + R"(,"size":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {"{" + u + R"(,"size":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {"{" + u + R"(,"url":"v"})", "duplicate field `url`"},
      {R"({"size":1})", "missing field `filename`"},
      {R"({"filename":"f"})", "missing field `url`"},
      {"{" + u + "} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto f = read_incoming_file(c.in);
    ASSERT_FALSE(f.has_value()) << c.in;
    EXPECT_EQ(f.error().message, c.message) << c.in;
    EXPECT_TRUE(f.error().position.has_value());
  }
}

TEST(IncomingFile, HeldValues) {
  auto f = read_incoming_file(R"({"filename":"f","url":"u","yanked":"bad build","provenance":null,"size":0})");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->yanked, YankState::with_reason("bad build"));
  EXPECT_EQ(f->provenance.kind, ProvenanceLink::Kind::Null);
  EXPECT_EQ(f->size, 0u);
  auto g = read_incoming_file(R"({"filename":"f","url":"u"})");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->provenance.kind, ProvenanceLink::Kind::Absent);
  EXPECT_EQ(g->yanked.kind, YankState::Kind::NotYanked);
}

TEST(IncomingFile, Sha256NormalisationLooksAtTheExactNameOnly) {
  DigestMap m{{"SHA256", "x"}, {"sha256", kUpper}};
  normalize_sha256_digest(m);
  EXPECT_EQ(m.at("SHA256"), "x");
  EXPECT_EQ(m.at("sha256"), kLower);
  DigestMap long_one{{"sha256", kLower + "0"}};
  normalize_sha256_digest(long_one);
  EXPECT_TRUE(long_one.empty());
}

}  // namespace
}  // namespace didiz::pypi
