#include "ecosystem/pypi/policy/rules.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/policy/policy_config.hpp"

namespace didiz::pypi {
namespace {

// "rule: message", or "none".
std::string outcome(const std::optional<PolicyViolation>& v) {
  return v ? std::string(v->rule) + ": " + v->message : std::string("none");
}

PolicyFacts facts_for(std::string_view filename, std::optional<std::uint64_t> size = 10) {
  return file_policy_facts("demo", filename, size, std::nullopt);
}

TEST(PypiPolicyRules, ProjectRule) {
  PypiProjectRule rule({"demo", "acme-tools"}, {"demo", "blocked"}, {"acme-*", "exact"});
  struct Case {
    PolicyAction action;
    std::string name;
    std::string expected;
  } cases[] = {
      {PolicyAction::kCached, "acme-tools", "protected-name: project acme-tools is protected from upstream fallback"},
      {PolicyAction::kUpload, "acme-tools", "none"},
      {PolicyAction::kServe, "acme-tools", "none"},
      {PolicyAction::kCached, "exact", "protected-name: project exact is protected from upstream fallback"},
      {PolicyAction::kCached, "exactly", "project-allow-list: project exactly is not in the allow list"},
      {PolicyAction::kUpload, "other", "project-allow-list: project other is not in the allow list"},
      {PolicyAction::kServe, "blocked", "project-allow-list: project blocked is not in the allow list"},
      {PolicyAction::kServe, "demo", "project-block-list: project demo is blocked"},
  };
  for (const auto& c : cases) {
    auto v = rule.evaluate(c.action, c.name);
    EXPECT_EQ(outcome(v), c.expected) << c.name;
    if (v) {
      EXPECT_EQ(v->field, "project");
      EXPECT_EQ(v->resource, c.name);
      EXPECT_EQ(v->action, c.action);
    }
  }
  PypiProjectRule star({}, {}, {"*"});
  EXPECT_EQ(outcome(star.evaluate(PolicyAction::kCached, "anything")),
            "protected-name: project anything is protected from upstream fallback");
}

TEST(PypiPolicyRules, FileRules) {
  VersionRule versions(*parse_version_specifiers(">=1.0,<2"));
  PackageTypeRule wheels_only(kPackageTypeWheel, 0);
  PackageTypeRule contradictory(kPackageTypeWheel, kPackageTypeWheel);
  WheelTagRule py3_only(kWheelPythonSpec, {"py3"}, {});
  WheelTagRule no_py2(kWheelPythonSpec, {}, {"py2"});
  WheelTagRule linux_only(kWheelPlatformSpec, {"linux_x86_64"}, {});
  struct Case {
    const ArtifactRule* rule;
    std::string filename;
    std::string expected;
  } cases[] = {
      {&versions, "demo-1.5-py3-none-any.whl", "none"},
      {&versions, "demo-2.0.tar.gz", "version-specifier: version 2.0 is outside the allowed range"},
      {&versions, "demo-2.0.0.tar.gz", "version-specifier: version 2.0.0 is outside the allowed range"},
      {&versions, "not-a-distribution", "version-specifier: file version is unknown"},
      {&wheels_only, "demo-1.0.tar.gz", "package-type-allow-list: package type sdist is not allowed"},
      {&wheels_only, "not-a-distribution", "package-type-allow-list: package type is unknown"},
      {&wheels_only, "demo-1.0-py3-none-any.whl", "none"},
      {&contradictory, "demo-1.0-py3-none-any.whl", "package-type-block-list: package type wheel is blocked"},
      {&contradictory, "demo-1.0.zip", "package-type-allow-list: package type sdist is not allowed"},
      {&py3_only, "demo-1.0-py2.py3-none-any.whl", "none"},
      {&py3_only, "demo-1.0-cp311-cp311-any.whl", "wheel-python-allow-list: wheel tag cp311 is not allowed"},
      {&py3_only, "demo-1.0.tar.gz", "none"},
      {&py3_only, "not-a-distribution", "none"},
      {&no_py2, "demo-1.0-py2.py3-none-any.whl", "wheel-python-block-list: wheel tag py2.py3 is blocked"},
      {&linux_only, "demo-1.0-py3-none-win32.whl", "wheel-platform-allow-list: wheel tag win32 is not allowed"},
  };
  for (const auto& c : cases) {
    const PolicyFacts facts = facts_for(c.filename);
    auto v = c.rule->evaluate(PolicyAction::kServe, facts);
    EXPECT_EQ(outcome(v), c.expected) << c.rule->debug() << " " << c.filename;
    if (v) {
      EXPECT_EQ(v->file_name, std::optional<std::string>(c.filename));
      EXPECT_EQ(v->version, facts.version);
    }
  }
}

TEST(PypiPolicyRules, ReleaseDelay) {
  ReleaseDelayRule rule(86400);
  const std::int64_t now = 1700000000;
  struct Case {
    std::optional<std::int64_t> evaluation_time;
    std::optional<std::int64_t> upload_time;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "none"},
      {now, std::nullopt, "release-delay: release has no upstream upload time to age against"},
      {now, now - 3600, "release-delay: release is 3600s old, within the 86400s upstream delay"},
      {now, now - 86400, "none"},
      {now, now + 60, "release-delay: release is -60s old, within the 86400s upstream delay"},
      {INT64_MIN, INT64_MAX, "release-delay: release is -9223372036854775808s old, within the 86400s upstream delay"},
  };
  for (const auto& c : cases) {
    PolicyFacts facts = facts_for("demo-1.0.tar.gz");
    facts.evaluation_time = c.evaluation_time;
    facts.upload_time = c.upload_time;
    EXPECT_EQ(outcome(rule.evaluate(PolicyAction::kServe, facts)), c.expected);
  }
  // Upload times come from the page entry's RFC 3339 text.
  EXPECT_EQ(file_policy_facts("demo", "demo-1.0.tar.gz", 1, "1970-01-01T00:01:00Z").upload_time,
            std::optional<std::int64_t>(60));
  EXPECT_FALSE(file_policy_facts("demo", "demo-1.0.tar.gz", 1, "yesterday").upload_time);
}

TEST(PypiPolicyRules, RequiredAttestations) {
  RequiredAttestationRule enforce({"B", "A"}, AttestationMode::kEnforce);
  RequiredAttestationRule audit({"B", "A"}, AttestationMode::kAudit);
  struct Case {
    const RequiredAttestationRule* rule;
    std::optional<std::string> offered;
    std::string expected;
  } cases[] = {
      {&enforce, std::nullopt, "none"},
      {&enforce, "B", "required-attestation: upload is missing a required attestation predicate type: A"},
      {&enforce, "", "required-attestation: upload is missing a required attestation predicate type: A, B"},
      {&enforce, "A\nB", "none"},
      {&audit, "", "required-attestation-audit: upload is missing a required attestation predicate type: A, B"},
  };
  for (const auto& c : cases) {
    PolicyFacts facts = facts_for("demo-1.0.tar.gz");
    if (c.offered) facts.attributes.emplace_back("attestation_predicate_types", *c.offered);
    EXPECT_EQ(outcome(c.rule->evaluate(PolicyAction::kUpload, facts)), c.expected);
  }
}

TEST(PypiPolicyRules, EvaluationReportsOnlyTheFirstViolation) {
  config::model::PolicyConfig section;
  section.block_resources = {"Bad_Name"};
  section.protected_resources = {"ab*", "abc*", "abcd"};
  section.max_artifact_size_bytes = 100;
  auto put = [&](std::string key, core::codec::TomlValue value) {
    section.rules.insert(core::codec::TomlEntry{std::move(key), {}, std::move(value)});
  };
  core::codec::TomlArray sdist;
  sdist.items.push_back(core::codec::TomlValue::string("sdist"));
  put("allow_versions", core::codec::TomlValue::string("<1"));
  put("block_package_types", core::codec::TomlValue::array(sdist));
  auto policy = compile_pypi_policy(section);
  ASSERT_TRUE(policy) << policy.error().message();
  std::vector<std::string> recorded;
  auto hooked = std::make_shared<IndexPolicy>(**policy);
  hooked->decision_hook = [&](const PolicyDecision& d) { recorded.push_back(outcome(d.violation)); };

  struct Case {
    PolicyAction action;
    std::string resource;
    std::string filename;
    std::optional<std::uint64_t> size;
    std::string expected;
  } cases[] = {
      {PolicyAction::kServe, "bad-name", "bad-name-1.0.tar.gz", 1, "resource-block-list: resource bad-name is blocked"},
      {PolicyAction::kCached, "abcd", "abcd-0.1.tar.gz", 1,
       "protected-name: resource abcd is protected from upstream fallback by rule abcd"},
      {PolicyAction::kCached, "abcx", "abcx-0.1.tar.gz", 1,
       "protected-name: resource abcx is protected from upstream fallback by rule ab*"},
      {PolicyAction::kUpload, "abcx", "abcx-2.0-py3-none-any.whl", 101, "max-artifact-size: artifact size 101 exceeds limit 100"},
      {PolicyAction::kUpload, "demo", "demo-2.0-py3-none-any.whl", std::nullopt,
       "max-artifact-size: artifact size is unknown"},
      {PolicyAction::kUpload, "demo", "demo-2.0.tar.gz", 100, "version-specifier: version 2.0 is outside the allowed range"},
      {PolicyAction::kUpload, "demo", "demo-0.5.tar.gz", 100, "package-type-block-list: package type sdist is blocked"},
      {PolicyAction::kUpload, "demo", "demo-0.5-py3-none-any.whl", 100, "none"},
  };
  for (const auto& c : cases) {
    const PolicyFacts facts = file_policy_facts(c.resource, c.filename, c.size, std::nullopt);
    EXPECT_EQ(outcome(evaluate_artifact_size_rule(*hooked, c.action, facts)), c.expected) << c.filename;
  }
  ASSERT_EQ(recorded.size(), std::size(cases));  // every evaluation, allowed ones included
  EXPECT_EQ(recorded.back(), "none");
  EXPECT_EQ(allowed_versions_setting(*hooked)->to_string(), "<1");
  EXPECT_EQ(filename_version_text("demo-1.0.0rc1-py3-none-any.whl"), std::optional<std::string>("1.0.0rc1"));
  EXPECT_EQ(filename_version_text("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace didiz::pypi
