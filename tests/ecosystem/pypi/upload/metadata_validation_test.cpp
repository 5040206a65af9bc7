#include "ecosystem/pypi/upload/metadata_validation.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/upload/trove_classifiers.hpp"

namespace didiz::pypi {
namespace {

CoreMetadata doc(std::string_view text) {
  auto parsed = parse_core_metadata(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : CoreMetadata{};
}

std::string upload_answer(std::string_view text, const UploadForm& form = {}, std::string_view name = "demo",
                          std::string_view version = "1.0") {
  auto v = parse_pep440_version(version);
  auto got = validate_upload_metadata(form, doc(text), name, **v);
  return got ? std::string("ok") : got.error().message();
}

// Header lines after a Name and Version of demo 1.0.
std::string with(std::string_view mv, std::string_view rest = "") {
  return "Metadata-Version: " + std::string(mv) + "\nName: demo\nVersion: 1.0\n" + std::string(rest);
}

TEST(UploadMetadata, RefusesTheFirstFailingRule) {
  struct Case {
    std::string document;
    std::string answer;
  } cases[] = {
      {"Name: demo\nVersion: 1.0\nClassifier: nonsense\n", "artifact metadata is missing required Metadata-Version"},
      {with("2.0"), "invalid metadata Metadata-Version \"2.0\": supported values are 1.0 through 1.2 and 2.1 through 2.6"},
      {with("2.10"), "invalid metadata Metadata-Version \"2.10\": supported values are 1.0 through 1.2 and 2.1 through 2.6"},
      {with("1.0", "Maintainer: m\nClassifier: Topic :: Utilities\n"),
       "metadata Classifier value \"Topic :: Utilities\" requires Metadata-Version 1.1 or later"},
      {with("1.2", "Dynamic: Summary\nProvides-Extra: x\n"),
       "metadata Provides-Extra value \"x\" requires Metadata-Version 2.1 or later"},
      {with("1.1", "Project-URL: Docs, https://example.org/docs\n"),
       "metadata Project-URL value \"Docs, https://example.org/docs\" requires Metadata-Version 1.2 or later"},
      {with("2.1", "Project-URL: Docs, https://example.org/docs\n"), "ok"},
      {"Metadata-Version: 2.1\nName: other\nVersion: 1.0\n",
       "metadata Name \"other\" does not match upload name \"demo\""},
      {"Metadata-Version: 2.1\nName: demo-\nVersion: 1.0\n",
       "metadata Name \"demo-\" does not match upload name \"demo\""},
      {"Metadata-Version: 2.1\nName: demo\nVersion: 1.0.0\n", "ok"},
      {"Metadata-Version: 2.1\nName: demo\nVersion: 1.0.post1\n",
       "metadata Version \"1.0.post1\" does not match upload version \"1.0\""},
      {"Metadata-Version: 2.1\nName: demo\nVersion: one\n",
       "metadata Version \"one\" does not match upload version \"1.0\""},
      {with("2.4", "License: MIT\nLicense-Expression: nonsense(\n"),
       "metadata License and License-Expression fields are mutually exclusive"},
      {with("2.2", "Provides-Extra: Foo_Bar\n"), "ok"},
      {with("2.3", "Provides-Extra: Foo_Bar\n"),
       "metadata Provides-Extra value \"Foo_Bar\" must match ^[a-z0-9]+(-[a-z0-9]+)*$"},
      {with("2.2", "Provides-Extra: foo-bar\nProvides-Extra: foo_bar\n"),
       "metadata Provides-Extra value \"foo_bar\" duplicates an earlier value after normalization"},
      {with("2.2", "Provides-Extra: -x\n"), "metadata Provides-Extra value \"-x\" must be a valid project or extra name"},
      {with("2.1", "Classifier: Natural Language :: Ukranian\n"),
       "metadata Classifier value \"Natural Language :: Ukranian\" is deprecated; use Natural Language :: Ukrainian "
       "instead"},
      {with("2.1", "Classifier: topic :: utilities\n"),
       "metadata Classifier value \"topic :: utilities\" is not a known trove classifier"},
      {with("2.1", "Requires-Dist: requests (>=2\n"),
       "metadata Requires-Dist value \"requests (>=2\" is not a valid dependency specifier"},
      {with("2.1", "Home-page: example.org\n"), "metadata Home-page value \"example.org\" must be an HTTP or HTTPS URL"},
      {with("2.1", "Home-page: HTTPS://example.org/\n"), "ok"},
      {with("2.1", "Download-URL: ftp://example.org/x\n"),
       "metadata Download-URL value \"ftp://example.org/x\" must be an HTTP or HTTPS URL"},
      {with("2.2", "Dynamic: VERSION\n"), "metadata Dynamic value \"VERSION\" is not allowed as a dynamic field"},
      {with("2.2", "Dynamic: dynamic\n"), "metadata Dynamic value \"dynamic\" is not a valid dynamic field"},
      {with("2.5", "Import-Name: foo; Private\n"),
       "metadata Import-Name value \"foo; Private\" the only marker allowed after ';' is 'private'"},
      {with("2.5", "Import-Name: 1foo\n"),
       "metadata Import-Name value \"1foo\" must be a dotted sequence of Python identifiers"},
      {with("2.5", "Import-Name: foo..bar\n"),
       "metadata Import-Name value \"foo..bar\" must be a dotted sequence of Python identifiers"},
      {with("2.5", "Import-Name: foo.class\n"),
       "metadata Import-Name value \"foo.class\" must be a dotted sequence of Python identifiers"},
      {with("2.5", "Import-Namespace: ; private\n"),
       "metadata Import-Namespace value \"; private\" must not be empty"},
      {with("2.5", "Import-Name: foo; private\nImport-Namespace: foo\n"),
       "metadata Import-Namespace value \"foo\" is already declared exclusive by Import-Name"},
      {with("2.1", "Author-email: not an address\n"),
       "metadata Author-email value \"not an address\" is not a valid email address"},
      {with("2.4", "License-File: docs/LICENSE\n"), "ok"},
      {with("2.4", "License-File: ../LICENSE\n"),
       "invalid metadata License-File \"../LICENSE\": parent directory components are not allowed"},
      {with("2.4", "License-File: a..b\n"),
       "invalid metadata License-File \"a..b\": parent directory components are not allowed"},
      {with("2.4", "License-File: LICEN*\n"), "invalid metadata License-File \"LICEN*\": paths must be resolved"},
      {with("2.4", "License-File: /LICENSE\n"), "invalid metadata License-File \"/LICENSE\": paths must be relative"},
      {with("2.4", "License-File: C:/LICENSE\n"), "invalid metadata License-File \"C:/LICENSE\": paths must be relative"},
      {with("2.4", "License-File: C:\\..\\LICENSE\n"),
       "invalid metadata License-File \"C:\\\\..\\\\LICENSE\": parent directory components are not allowed"},
      {with("2.4", "License-File: docs\\LICENSE\n"),
       "invalid metadata License-File \"docs\\\\LICENSE\": paths must use the '/' delimiter"},
      {with("2.1", std::string("Project-URL: ") + std::string(33, 'a') + ", https://example.org\n"),
       "invalid metadata Project-URL label \"" + std::string(33, 'a') +
           "\" with URL \"https://example.org\": expected a label of 1 to 32 characters and an HTTP or HTTPS URL"},
      {with("2.1", std::string("Project-URL: ") + std::string(32, 'a') + ", https://example.org\n"), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_answer(c.document), c.answer) << c.document;
}

TEST(UploadMetadata, ComparesTheFormWithTheDocument) {
  auto form_with = [](auto set) {
    UploadForm f;
    set(f);
    return f;
  };
  const std::string document = with("2.4",
                                    "License-File: A\nLicense-File: B\nHome-page: https://example.org\n"
                                    "Provides-Extra: x\n");
  struct Case {
    UploadForm form;
    std::string answer;
  } cases[] = {
      {form_with([](UploadForm& f) { f.metadata_version = "2.4"; }), "ok"},
      {form_with([](UploadForm& f) { f.metadata_version = " "; }), "ok"},
      {form_with([](UploadForm& f) { f.metadata_version = " 2.4"; }),
       "metadata Metadata-Version \"2.4\" does not match upload value \" 2.4\""},
      {form_with([](UploadForm& f) { f.license = "MIT"; }), "metadata License \"\" does not match upload value \"MIT\""},
      {form_with([](UploadForm& f) { f.license_files = {"B", "A", ""}; }), "ok"},
      {form_with([](UploadForm& f) { f.license_files = {"A", "A"}; }),
       "metadata License-File \"A, B\" does not match upload value \"A, A\""},
      {form_with([](UploadForm& f) { f.provides_extras = {"y"}; }),
       "metadata Provides-Extra \"x\" does not match upload value \"y\""},
      {form_with([](UploadForm& f) { f.project_urls = {"Homepage , https://example.org"}; }), "ok"},
      {form_with([](UploadForm& f) { f.home_page = "https://example.org"; }), "ok"},
      {form_with([](UploadForm& f) { f.project_urls = {"Docs, https://example.org/docs"}; }),
       "metadata Project-URL \"Homepage, https://example.org\" does not match upload value \"Docs, "
       "https://example.org/docs\""},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_answer(document, c.form), c.answer);
}

TEST(UploadMetadata, DerivesImportDeclarations) {
  auto imports = [](std::string_view text) {
    auto v = parse_pep440_version("1.0");
    auto got = validate_upload_metadata({}, doc(text), "demo", **v);
    EXPECT_TRUE(got) << (got ? "" : got.error().message());
    return got ? *got : ImportDeclarations{};
  };
  EXPECT_EQ(imports(with("2.4")), ImportDeclarations(ImportsBefore25{}));
  EXPECT_EQ(imports(with("2.5")), ImportDeclarations(ImportsV1{}));
  EXPECT_EQ(imports(with("2.5", "Import-Name:\n")), ImportDeclarations(ImportsV1{ImportEntrySet{}, std::nullopt}));
  EXPECT_EQ(imports(with("2.5", "Import-Name: foo.bar\nImport-Name: foo.bar\nImport-Namespace: ns ; private\n")),
            ImportDeclarations(ImportsV1{ImportEntrySet{{"foo.bar", false}}, ImportEntrySet{{"ns", true}}}));
  // Full-width letters pass the identifier rule and are kept in their NFKC form.
  EXPECT_EQ(imports(with("2.5", "Import-Name: \xEF\xBD\x86\xEF\xBD\x8F\xEF\xBD\x8F\n")),
            ImportDeclarations(ImportsV1{ImportEntrySet{{"foo", false}}, std::nullopt}));
}

TEST(ReleaseMetadata, RunsTheFormlessRules) {
  struct Case {
    std::string document;
    std::string version;
    std::string answer;
  } cases[] = {
      {with("2.1", "Classifier: not checked here\n"), "1.0", "ok"},
      {with("2.1"), "1.0.0", "ok"},
      {with("2.1"), "bogus", "metadata Version \"1.0\" does not match upload version \"bogus\""},
      {with("2.1"), "1.1", "metadata Version \"1.0\" does not match upload version \"1.1\""},
      {with("1.0", "Dynamic: x\n"), "1.0", "metadata Dynamic value \"x\" requires Metadata-Version 2.2 or later"},
  };
  for (const auto& c : cases) {
    auto got = validate_release_metadata(doc(c.document), "demo", c.version);
    EXPECT_EQ(got ? std::string("ok") : got.error().message(), c.answer) << c.document;
  }
}

TEST(TroveClassifiers, GeneratedTablesAreUsable) {
  const auto known = known_trove_classifiers();
  ASSERT_FALSE(known.empty());
  EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));
  for (const auto& c : known) {
    EXPECT_TRUE(is_known_trove_classifier(c)) << c;
    EXPECT_FALSE(deprecated_classifier_reason(c)) << c << " is both known and deprecated";
  }
  EXPECT_TRUE(is_known_trove_classifier("Development Status :: 1 - Planning"));
  EXPECT_EQ(deprecated_classifier_reason("Topic :: Communications :: Chat :: AOL Instant Messenger"),
            std::optional<std::string_view>("is deprecated"));
  EXPECT_NE(trove_classifiers_source().find("trove-classifiers"), std::string_view::npos);
}

}  // namespace
}  // namespace didiz::pypi
