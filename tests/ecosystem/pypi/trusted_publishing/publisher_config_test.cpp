#include "ecosystem/pypi/trusted_publishing/publisher_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/toml/parser.hpp"

namespace didiz::pypi {
namespace {

using config::resolve::AuthExtensionInput;
using config::resolve::ResolvedIndex;

core::codec::TomlValue parse(const std::string& text) {
  auto doc = config::toml::parse_document(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : core::codec::TomlValue();
}

constexpr std::string_view kOne = R"([[trusted_publisher]]
id = "gh"
issuer = "https://token.actions.githubusercontent.com"
repository = "main"
subject = " repo:o/r:ref:refs/heads/main "
projects = ["demo"]
claims = { repository_owner = "" }
)";

TEST(TrustedPublisherConfig, ReadsAsWritten) {
  auto r = read_trusted_publishers(parse(std::string(kOne)).as_table());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  const PublisherConfig& p = (*r)[0];
  EXPECT_EQ(p.id, "gh");
  EXPECT_EQ(p.subject, " repo:o/r:ref:refs/heads/main ");  // kept with its spaces
  EXPECT_EQ(p.projects, std::vector<std::string>{"demo"});
  EXPECT_EQ(p.claims.at("repository_owner"), "");  // claims are not checked for blanks
  EXPECT_FALSE(p.attestation_identity.has_value());
  EXPECT_TRUE(p.attestation_claims.empty());

  // Inline arrays of inline tables and the eight-field array form read alike.
  auto inline_form = read_trusted_publishers(
      parse(R"(trusted_publisher = [{ id = "a", issuer = "i", repository = "main", subject = "s", projects = ["p"] },
  ["b", "i", "main", "s", ["p"], {}, "who", { k = "v" }]])")
          .as_table());
  ASSERT_TRUE(inline_form.has_value()) << inline_form.error().message;
  ASSERT_EQ(inline_form->size(), 2u);
  EXPECT_EQ((*inline_form)[1].attestation_identity, "who");
  EXPECT_EQ((*inline_form)[1].attestation_claims.at("k"), "v");

  auto none = read_trusted_publishers(parse("oidc_audience = \"x\"").as_table());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(TrustedPublisherConfig, Refusals) {
  const std::string base = R"(id = "gh"
issuer = "i"
repository = "main"
subject = "s"
)";
  struct {
    std::string toml;
    std::string error;  // a prefix of the refusal text
  } cases[] = {
      {"[[trusted_publisher]]\n" + base, std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\n" + base + "projects = []\n", std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\n" + base + "projects = [\" \\u3000\"]\n", std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\nid = \"gh\"\nissuer = \"i\"\nrepository = \"main\"\nsubject = \"  \"\nprojects = [\"p\"]\n",
       std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\n" + base + "projects = [\"p\"]\nattestation_claims = { k = \"v\" }\n",
       std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\n" + base + "projects = [\"p\"]\nattestation_identity = \"\\t\"\n",
       std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\n" + base + "projects = [\"p\"]\nattestation_identity = \"w\"\n"
       "attestation_claims = { k = \" \" }\n",
       std::string(kTrustedPublisherBlank)},
      {"[[trusted_publisher]]\n" + base + "project = [\"p\"]\n",
       "unknown field `project`, expected one of `id`, `issuer`, `repository`, `subject`, `projects`, `claims`, "
       "`attestation_identity`, `attestation_claims`"},
      {"[trusted_publisher]\n" + base + "projects = [\"p\"]\n", "invalid type: map, expected a sequence"},
      {"[[trusted_publisher]]\nissuer = \"i\"\nrepository = \"main\"\nsubject = \"s\"\n", "missing field `id`"},
      {"[[trusted_publisher]]\n" + base + "projects = \"p\"\n", "invalid type: string \"p\", expected a sequence"},
      {"[[trusted_publisher]]\n" + base + "projects = [\"p\"]\nclaims = { k = 1 }\n",
       "invalid type: integer `1`, expected a string"},
      {"trusted_publisher = [[\"b\", \"i\", \"main\", \"s\", [\"p\"], {}, \"who\"]]",
       "invalid length 7, expected struct PublisherConfig with 8 elements"},
      {"trusted_publisher = [[\"b\", \"i\", \"main\", \"s\", [\"p\"], {}, \"who\", {}, 1]]",
       "invalid length 9, expected struct PublisherConfig with 8 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_trusted_publishers(parse(c.toml).as_table());
    ASSERT_FALSE(r.has_value()) << c.toml;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.toml << "\n -> " << r.error().message;
  }
}

TEST(TrustedPublisherConfig, ValidationAcrossPublishers) {
  std::vector<ResolvedIndex> indexes(1);
  indexes[0].name = "main";
  indexes[0].ecosystem = "pypi";
  auto validate = [&](const std::string& toml, bool signing_key) {
    auto doc = parse(toml);
    return validate_trusted_publishers(AuthExtensionInput{doc.as_table(), indexes, 900, signing_key});
  };
  // No publishers: nothing to check, no signing key needed on their account.
  EXPECT_EQ(validate("", false), std::nullopt);

  const std::string two_same_id = std::string(kOne) + R"([[trusted_publisher]]
id = "gh"
issuer = "https://gitlab.com"
repository = "main"
subject = "s"
projects = ["demo"]
)";
  EXPECT_EQ(validate(two_same_id, true), "trusted publisher gh: publisher IDs must be unique");
  // No index can have trusted publishing enabled yet: a configured publisher
  // is refused rather than trusted unchecked.
  EXPECT_EQ(validate(std::string(kOne), true),
            "trusted publisher gh: repository must name a writable index with trusted publishing support");
  EXPECT_FALSE(index_accepts_trusted_publishing(indexes[0]));
  // Blank declarations are refused before the cross checks.
  EXPECT_EQ(validate("[[trusted_publisher]]\nid = \"gh\"\nissuer = \"i\"\nrepository = \"main\"\nsubject = \"s\"\n",
                     true),
            std::string(kTrustedPublisherBlank));
}

}  // namespace
}  // namespace didiz::pypi
