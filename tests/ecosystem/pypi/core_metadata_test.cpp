#include "ecosystem/pypi/core_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace didiz::pypi {
namespace {

CoreMetadata parse(std::string_view doc) {
  auto meta = parse_core_metadata(doc);
  EXPECT_TRUE(meta.has_value()) << (meta ? "" : meta.error().message());
  return meta.value_or(CoreMetadata{});
}

TEST(CoreMetadata, ReadsATypicalDocument) {
  const auto meta = parse(
      "Metadata-Version: 2.4\r\n"
      "Name: demo-pkg\r\n"
      "version:  1.0 \r\n"
      "Summary: A demo\r\n"
      "  spread over two lines\r\n"
      "Keywords: a, b,,c\r\n"
      "Author-email: Jane <jane@example.org>\r\n"
      "License-Expression: MIT\r\n"
      "License-File: LICENSE\r\n"
      "License-File:   \r\n"
      "Classifier: Programming Language :: Python\r\n"
      "Classifier: License :: OSI Approved\r\n"
      "Requires-Dist: requests>=2\r\n"
      "Project-URL: Homepage ,  https://example.org \r\n"
      "Project-URL: https://example.org/nolabel\r\n"
      "Platform: any\r\n"
      "Name : ignored\r\n"
      "Description-Content-Type: text/markdown\r\n"
      "\r\n"
      "# Demo\n\nBody text.\n");
  EXPECT_EQ(meta.metadata_version, "2.4");
  EXPECT_EQ(meta.name, "demo-pkg");
  EXPECT_EQ(meta.version, "1.0");
  EXPECT_EQ(meta.summary, "A demo spread over two lines");
  EXPECT_EQ(meta.keywords, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(meta.author_email, "Jane <jane@example.org>");
  EXPECT_EQ(meta.license_expression, "MIT");
  EXPECT_EQ(meta.license_files, (std::vector<std::string>{"LICENSE", ""}));
  EXPECT_EQ(meta.classifiers.size(), 2u);
  EXPECT_EQ(meta.requires_dist, (std::vector<std::string>{"requests>=2"}));
  EXPECT_EQ(meta.project_urls, (std::vector<std::pair<std::string, std::string>>{
                                   {"Homepage", "https://example.org"}, {"", "https://example.org/nolabel"}}));
  EXPECT_EQ(meta.description_content_type, "text/markdown");
  EXPECT_EQ(meta.description, "# Demo\n\nBody text.\n");
  EXPECT_FALSE(meta.home_page.has_value());
  EXPECT_FALSE(meta.license.has_value());
}

TEST(CoreMetadata, EmptyAndHeaderlessDocuments) {
  const auto empty = parse("");
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.description, "");
  EXPECT_FALSE(empty.metadata_version.has_value());
  EXPECT_TRUE(empty.classifiers.empty());

  const auto headerless = parse("\nName: not a header\n");
  EXPECT_EQ(headerless.name, "");
  EXPECT_EQ(headerless.description, "Name: not a header\n");

  const auto blank_values = parse("Summary:    \nClassifier:   \nKeywords: a b c\n");
  EXPECT_FALSE(blank_values.summary.has_value());
  EXPECT_EQ(blank_values.classifiers, std::vector<std::string>{""});
  EXPECT_EQ(blank_values.keywords, std::vector<std::string>{"a b c"});
}

TEST(CoreMetadata, UnfoldsDescriptionAndLicense) {
  struct Case {
    std::string doc;
    std::string description;
  };
  const Case cases[] = {
      {"Description: first\n        |second\n        |third\n", "first\nsecond\nthird"},
      {"Description: first\n  second\n    deeper\n", "first\nsecond\n  deeper"},
      {"Description: first\n  |a\n  b\n", "first\n|a\nb"},  // not every line has the pipe
      {"Description: x\n\nbody\n", "x"},
      {"Description:\n\nbody\n", "body\n"},
      {"Description:   lead\n\n", "lead"},
      {"Name: x\n\r\n\r\nbody", "\r\nbody"},  // the first blank line ends the headers
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.doc).description, c.description) << c.doc;

  // Indentation is counted in bytes: the tab is one.
  EXPECT_EQ(parse("License: MIT\n  with words\n\tand a tab\n").license, "MIT\n with words\nand a tab");
  EXPECT_EQ(parse("License:   \n").license, std::nullopt);
}

TEST(CoreMetadata, SyntaxErrorsShowTheLine) {
  using Kind = CoreMetadataError::Kind;
  struct Case {
    std::string doc;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {" Name: x\n", Kind::kLeadingContinuation, "document starts with the continuation line \" Name: x\""},
      {"Name: x\nFoo\n", Kind::kMissingHeaderSeparator, "header line \"Foo\" is missing a colon"},
      {"Name: x\r\nFoo\"\r\n", Kind::kMissingHeaderSeparator, "header line \"Foo\\\"\" is missing a colon"},
      {"Foo\r", Kind::kMissingHeaderSeparator, "header line \"Foo\\r\" is missing a colon"},
      {": value\n", Kind::kMissingHeaderName, "header line \": value\" has no field name"},
      {"NAME: x\nname: y\n", Kind::kRepeatedField, "single-use field \"name\" appears more than once"},
      {"Summary:\nSummary: again\n", Kind::kRepeatedField, "single-use field \"summary\" appears more than once"},
  };
  for (const auto& c : cases) {
    const auto result = parse_core_metadata(c.doc);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_EQ(result.error().kind(), c.kind) << c.doc;
    EXPECT_EQ(result.error().message(), c.message) << c.doc;
  }
}

}  // namespace
}  // namespace didiz::pypi
