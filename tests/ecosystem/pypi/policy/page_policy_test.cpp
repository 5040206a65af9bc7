#include "ecosystem/pypi/policy/page_policy.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/policy/file_policy.hpp"
#include "ecosystem/pypi/policy/index_rules.hpp"
#include "ecosystem/pypi/policy/rules.hpp"

namespace didiz::pypi {
namespace {

IncomingFile file(std::string name, std::optional<std::uint64_t> size) {
  IncomingFile f;
  f.filename = std::move(name);
  f.url = "https://files/" + f.filename;
  f.size = size;
  return f;
}

IncomingDetail page(std::vector<IncomingFile> files, std::vector<std::string> versions) {
  IncomingDetail d;
  d.name = "demo";
  d.files = std::move(files);
  d.versions = std::move(versions);
  return d;
}

// A policy with per-file rules: an artifact size limit, or without one a
// package-type rule that admits every file.
IndexPolicy with_file_rules(std::optional<std::uint64_t> project_limit,
                            std::optional<std::uint64_t> artifact_limit = std::nullopt) {
  IndexPolicy p;
  p.max_artifact_size_bytes = artifact_limit;
  if (!artifact_limit) p.artifact_rules.push_back(std::make_shared<PackageTypeRule>(0, 0));
  p.max_project_size_bytes = project_limit;
  return p;
}

TEST(PagePolicy, ProjectSizeLimit) {
  struct Case {
    std::vector<IncomingFile> files;
    std::optional<std::uint64_t> artifact_limit;
    std::optional<std::string> refusal;
  } cases[] = {
      {{file("demo-1.0.tar.gz", 600), file("demo-1.0-py3-none-any.whl", 400)}, std::nullopt, std::nullopt},
      {{file("demo-1.0.tar.gz", 600), file("demo-1.0-py3-none-any.whl", 401)}, std::nullopt,
       "project size 1001 exceeds limit 1000"},
      // A withheld file does not count.
      {{file("demo-1.0.tar.gz", 600), file("demo-2.0.tar.gz", 900)}, 800, std::nullopt},
      // The first counted file without a size refuses, whatever the sum.
      {{file("demo-1.0.tar.gz", 1), file("demo-1.1.tar.gz", std::nullopt), file("demo-1.2.tar.gz", std::nullopt)},
       std::nullopt, "project size is unknown because file demo-1.1.tar.gz has no declared size"},
      {{file("demo-1.0.tar.gz", UINT64_MAX), file("demo-1.1.tar.gz", 5)}, UINT64_MAX,
       "project size 18446744073709551615 exceeds limit 1000"},
  };
  for (const auto& c : cases) {
    IndexPolicy p = with_file_rules(1000, c.artifact_limit);
    auto check = check_project_policy(p, PolicyAction::kServe, "demo", c.files, std::nullopt);
    if (c.refusal) {
      ASSERT_TRUE(check.verdict.has_value()) << *c.refusal;
      EXPECT_EQ(check.verdict->message, *c.refusal);
      EXPECT_EQ(check.verdict->rule, "max-project-size");
    } else {
      EXPECT_FALSE(check.verdict.has_value()) << check.verdict->message;
    }
  }
}

TEST(PagePolicy, WithoutFileRulesThePageStaysAsItIs) {
  IndexPolicy p;
  p.max_project_size_bytes = 1;  // not looked at without per-file rules
  IncomingDetail in = page({file("demo-1.0.tar.gz", 5000)}, {"1.9", "1.10", "1.9", "1.2"});
  auto out = apply_page_policy(p, "demo", in, std::nullopt);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, in);

  // A resource denial refuses the page even then.
  p.block_resources.insert("demo");
  auto refused = apply_page_policy(p, "demo", in, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().field, "resource");
}

TEST(PagePolicy, WithheldFilesAndVersionList) {
  // Versions come back in byte order, duplicates merged.
  auto sorted = apply_page_policy(with_file_rules(std::nullopt), "demo", page({}, {"1.9", "1.10", "1.2", "1.9"}),
                                  std::nullopt);
  EXPECT_EQ(sorted->versions, (std::vector<std::string>{"1.10", "1.2", "1.9"}));

  // The allowed-versions setting drops old versions and texts that are no
  // version; versions of remaining files come back.
  IndexPolicy allow = set_index_rule(with_file_rules(std::nullopt), "pypi.allow-versions", ">=2");
  auto filtered =
      apply_page_policy(allow, "demo", page({file("demo-1.0.tar.gz", 1)}, {"1.0", "2.0", "latest"}), std::nullopt);
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ(filtered->versions, (std::vector<std::string>{"1.0", "2.0"}));
  // An unparsable setting is ignored.
  IndexPolicy broken = set_index_rule(with_file_rules(std::nullopt), "pypi.allow-versions", ">>=2");
  EXPECT_EQ(apply_page_policy(broken, "demo", page({}, {"latest", "1.0"}), std::nullopt)->versions,
            (std::vector<std::string>{"1.0", "latest"}));

  // Removal goes by name: both entries named like a withheld file go.
  IndexPolicy sizes = with_file_rules(std::nullopt, 100);
  auto out = apply_page_policy(sizes, "demo",
                               page({file("demo-1.0.tar.gz", 50), file("demo-1.0.tar.gz", 500),
                                     file("demo-2.0.tar.gz", 10)},
                                    {}),
                               std::nullopt);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->files.size(), 1u);
  EXPECT_EQ(out->files[0].filename, "demo-2.0.tar.gz");
  EXPECT_EQ(out->versions, (std::vector<std::string>{"2.0"}));
  auto denials = collect_serve_denials(sizes, "demo",
                                       std::vector<IncomingFile>{file("demo-2.0.tar.gz", 500), file("demo-1.0.tar.gz", 500)});
  ASSERT_EQ(denials.size(), 2u);
  EXPECT_EQ(denials[0].file_name, "demo-1.0.tar.gz");  // file-name order
  EXPECT_EQ(denials[1].file_name, "demo-2.0.tar.gz");
}

TEST(FilePolicy, ServeLookupStripsOneSuffix) {
  IndexPolicy p;
  std::vector<PolicyFacts> seen;
  p.decision_hook = [&](const PolicyDecision& d) { seen.push_back(d.facts); };
  struct Case {
    std::string requested;
    std::string resource;
    std::string artifact;
    std::optional<std::string> group;
  } cases[] = {
      {"demo-1.0-py3-none-any.whl.metadata", "demo", "demo-1.0-py3-none-any.whl", "1.0"},
      {"demo-1.0.tar.gz.provenance", "demo", "demo-1.0.tar.gz", "1.0"},
      {".metadata", "<unknown>", "", std::nullopt},
      {"demo-1.0-py3-none-any.whl.METADATA", "<unknown>", "demo-1.0-py3-none-any.whl.METADATA", std::nullopt},
      {"demo", "<unknown>", "demo", std::nullopt},
  };
  for (const auto& c : cases) {
    seen.clear();
    EXPECT_FALSE(check_file_serve_policy(p, c.requested, 10).has_value());
    ASSERT_EQ(seen.size(), 1u) << c.requested;
    EXPECT_EQ(seen[0].resource, c.resource) << c.requested;
    EXPECT_EQ(seen[0].file_name, c.artifact) << c.requested;
    EXPECT_EQ(seen[0].group, c.group) << c.requested;
  }
  // A block list keyed on the project sees "<unknown>" for names that do not parse.
  p.block_resources.insert("<unknown>");
  EXPECT_TRUE(check_file_serve_policy(p, "demo", std::nullopt).has_value());
}

TEST(FilePolicy, UploadFactsAndRemoteMetadataMode) {
  IndexPolicy p;
  std::vector<std::string> facts;
  p.decision_hook = [&](const PolicyDecision& d) {
    const std::string* f = d.facts.attribute("attestation_predicate_types");
    facts.push_back(f ? *f : "<absent>");
  };
  const IncomingFile f = file("demo-1.0.tar.gz", 1);
  EXPECT_FALSE(evaluate_upload_file_policy(p, "demo", f, {"b", "a"}).has_value());
  EXPECT_FALSE(evaluate_upload_file_policy(p, "demo", f, {}).has_value());
  EXPECT_FALSE(evaluate_file_policy(p, PolicyAction::kServe, "demo", f).has_value());
  EXPECT_EQ(facts, (std::vector<std::string>{"a\nb", "", "<absent>"}));

  std::map<std::string, std::string, std::less<>> rules;
  EXPECT_EQ(remote_metadata_mode_rule(rules), RemoteMetadataMode::kNone);
  for (auto [text, mode] : {std::pair{"proxy", RemoteMetadataMode::kProxy}, {"cache", RemoteMetadataMode::kCache},
                            {"Cache", RemoteMetadataMode::kNone}, {" proxy", RemoteMetadataMode::kNone}}) {
    rules["pypi.remote-metadata-mode"] = text;
    EXPECT_EQ(remote_metadata_mode_rule(rules), mode) << text;
  }
}

TEST(IndexRules, LaterValueReplaces) {
  IndexPolicy p = set_index_rule(IndexPolicy{}, "pypi.fallback-mode", "private-first");
  p = set_index_rule(std::move(p), "pypi.fallback-mode", "no-fallback");
  p = set_index_rule(std::move(p), "", "");
  EXPECT_EQ(p.settings.size(), 2u);
  EXPECT_EQ(p.settings.at("pypi.fallback-mode"), "no-fallback");
  EXPECT_EQ(p.settings.at(""), "");
}

}  // namespace
}  // namespace didiz::pypi
