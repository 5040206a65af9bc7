#include "ecosystem/pypi/policy/policy_config.hpp"

#include <gtest/gtest.h>

#include "config/toml/parser.hpp"

namespace didiz::pypi {
namespace {

// Compiles the body of an `[index.policy]` table.
core::Result<std::shared_ptr<const IndexPolicy>> compile(std::string_view toml) {
  auto doc = config::toml::parse_document(toml);
  EXPECT_TRUE(doc) << toml;
  if (!doc) return std::unexpected(core::Error("unparsable test input"));
  auto section = core::codec::read_toml<config::model::PolicyConfig>(*doc);
  EXPECT_TRUE(section) << toml << (section ? "" : section.error().message);
  if (!section) return std::unexpected(core::Error("unreadable test input"));
  return compile_pypi_policy(*section);
}

std::string compile_error(std::string_view toml) {
  auto got = compile(toml);
  return got ? std::string("ok") : got.error().message();
}

TEST(PypiPolicyConfig, RefusesWithTheCompilersMessage) {
  struct Case {
    std::string toml;
    std::string message;  // a prefix of the message
  } cases[] = {
      {"", "ok"},
      {"fallback_mode = \"fallback\"\nFallback_Mode = \"x\"\n", "unknown field `Fallback_Mode` in `[index.policy]`"},
      {"max_file_size_byte = 1\n", "unknown field `max_file_size_byte` in `[index.policy]`"},
      {"fallback_mode = \"Fallback\"\n",
       "unknown variant `Fallback`, expected one of `fallback`, `private-first`, `no-fallback`"},
      {"attestation_mode = \"strict\"\n", "unknown variant `strict`, expected `enforce` or `audit`"},
      {"max_file_size_bytes = -1\n", "invalid value: integer `-1`, expected u64"},
      {"max_file_size_bytes = 1.5\n", "invalid type: floating point `1.5`, expected u64"},
      {"allow_versions = \">>=1.0\"\n", "invalid PEP 440 version specifier \">>=1.0\""},
      {"block_wheel_platforms = [\"any\", \"\"]\n", "policy tag \"\" is empty"},
      {"required_attestations = [\"\"]\n", "required attestation predicate type is empty"},
      {"allow_package_types = [\"wheel\", \"egg\"]\n", "unknown variant `egg`, expected `wheel` or `sdist`"},
      {"fallback_mode = { private-first = {} }\n", "ok"},
      {"fallback_mode = {}\n", "wanted exactly 1 element, found 0 elements"},
  };
  for (const auto& c : cases) {
    const std::string got = compile_error(c.toml);
    EXPECT_TRUE(got.starts_with(c.message)) << c.toml << " gave: " << got;
  }
}

TEST(PypiPolicyConfig, CompilesSettingsAndRulesInEvaluationOrder) {
  auto empty = compile("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->settings.empty());
  EXPECT_TRUE((*empty)->resource_rules.empty());
  EXPECT_TRUE((*empty)->artifact_rules.empty());
  EXPECT_FALSE((*empty)->max_artifact_size_bytes);

  auto full = compile(R"(
fallback_mode = "no-fallback"
upstream_attestations = "cache"
allow_projects = ["Demo_Pkg"]
max_file_size_bytes = 100
max_artifact_size_bytes = 50
allow_versions = ">=1.0, <2"
allow_package_types = ["wheel", "wheel"]
allow_wheel_pythons = ["py3"]
block_wheel_platforms = ["win32"]
min_release_age_secs = 0
required_attestations = ["b", "a"]
attestation_mode = "audit"
)");
  ASSERT_TRUE(full) << full.error().message();
  const IndexPolicy& p = **full;
  EXPECT_EQ(p.settings.at("pypi.fallback-mode"), "no-fallback");
  EXPECT_EQ(p.settings.at("pypi.remote-metadata-mode"), "cache");
  EXPECT_EQ(p.settings.at("pypi.allow-versions"), ">=1.0, <2");
  EXPECT_EQ(p.max_artifact_size_bytes, std::optional<std::uint64_t>(50));  // the smaller limit applies
  ASSERT_EQ(p.resource_rules.size(), 1u);
  ASSERT_EQ(p.artifact_rules.size(), 5u);  // no release delay for 0
  EXPECT_TRUE(p.artifact_rules[0]->debug().starts_with("VersionRule"));
  EXPECT_TRUE(p.artifact_rules[1]->debug().starts_with("PackageTypeRule"));
  EXPECT_NE(p.artifact_rules[2]->debug().find("wheel_python"), std::string::npos);
  EXPECT_NE(p.artifact_rules[3]->debug().find("wheel_platform"), std::string::npos);
  EXPECT_TRUE(p.artifact_rules[4]->debug().starts_with("RequiredAttestationRule"));
  // The allow list holds the normalised name.
  EXPECT_FALSE(evaluate_resource_rules(p, PolicyAction::kServe, "demo-pkg"));
  EXPECT_TRUE(evaluate_resource_rules(p, PolicyAction::kServe, "other"));

  auto audit_only = compile("attestation_mode = \"audit\"\nupstream_attestations = \"direct\"\n");
  ASSERT_TRUE(audit_only);
  EXPECT_TRUE((*audit_only)->artifact_rules.empty());
  EXPECT_TRUE((*audit_only)->settings.empty());
}

}  // namespace
}  // namespace didiz::pypi
