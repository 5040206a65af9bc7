#include "ecosystem/pypi/filename.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace didiz::pypi {
namespace {

using Kind = DistributionFilenameError::Kind;

TEST(DistributionFilename, RefusesWithTheFirstFailingRule) {
  struct Case {
    std::string name;
    Kind kind;
    std::string payload;
  };
  const Case cases[] = {
      {"a.egg", Kind::kLegacyEgg, ""},
      {"A.EGG", Kind::kLegacyEgg, ""},
      {"pkg-1.0-py3.7.egg", Kind::kLegacyEgg, ""},
      {"x.WHL", Kind::kUnsupportedExtension, ""},
      {"x.TAR.GZ", Kind::kUnsupportedExtension, ""},
      {"x-1.0.tgz", Kind::kUnsupportedExtension, ""},
      {"x-1.0.tar.bz2", Kind::kUnsupportedExtension, ""},
      {"whl", Kind::kUnsupportedExtension, ""},
      {"", Kind::kUnsupportedExtension, ""},
      {"pkg-1.0-b1-py3-none-any.whl", Kind::kInvalidTag, "b1"},
      {"pkg-1.0-1b!-py3-none-any.whl", Kind::kInvalidTag, "1b!"},
      {"pkg-1.0--py3-none-any.whl", Kind::kInvalidWheelShape, ""},
      {"pkg-1.0-py3-none.whl", Kind::kInvalidWheelShape, ""},
      {"a-b-c-d-e-f-g.whl", Kind::kInvalidWheelShape, ""},
      {"pkg.tar.gz", Kind::kInvalidSdistShape, ""},
      {"-pkg-1.0.tar.gz", Kind::kInvalidName, "-pkg"},
      {"pkg_-1.0.tar.gz", Kind::kInvalidName, "pkg_"},
      {"-1.0.zip", Kind::kInvalidName, ""},
      {"pkg-.tar.gz", Kind::kInvalidVersion, ""},
      {"pkg-banana.zip", Kind::kInvalidVersion, "banana"},
      {"x!-bad-py3-none-any.whl", Kind::kInvalidName, "x!"},
      {"x-bad-py3-no!ne-any.whl", Kind::kInvalidTag, "no!ne"},
      {"x-bad-py3--any.whl", Kind::kInvalidTag, ""},
      {"-x-bad-py3-none-any.whl", Kind::kInvalidTag, "bad"},
      {"pkg-1.0-py3-none-any.whl.metadata", Kind::kUnsupportedExtension, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_distribution_filename(c.name);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), DistributionFilenameError(c.kind, c.payload)) << c.name << ": " << parsed.error().debug();
  }
}

TEST(DistributionFilename, ErrorTextsAndDebugForms) {
  const DistributionFilenameError tag(Kind::kInvalidTag, "b1");
  EXPECT_EQ(tag.message(), "wheel build/tag component \"b1\" contains invalid characters");
  EXPECT_EQ(tag.debug(), "InvalidTag(\"b1\")");
  EXPECT_EQ(DistributionFilenameError(Kind::kInvalidName, "a\"b").message(),
            "distribution name component \"a\\\"b\" is not a valid PyPA project name");
  EXPECT_EQ(DistributionFilenameError(Kind::kInvalidVersion, "").message(), "version component \"\" is not a PEP 440 version");
  EXPECT_EQ(DistributionFilenameError(Kind::kUnsupportedExtension).message(),
            "accepted upload formats are .whl, .tar.gz, and .zip");
  EXPECT_EQ(DistributionFilenameError(Kind::kLegacyEgg).debug(), "LegacyEgg");
}

TEST(DistributionFilename, SplitsAcceptedNames) {
  struct Case {
    std::string file;
    std::string name, normalized, version;
    std::optional<std::string> python, platform;
    DistributionKind kind;
  };
  const Case cases[] = {
      {"pkg-1.0-py3-none-any.whl", "pkg", "pkg", "1.0", "py3", "any", DistributionKind::kWheel},
      {"pkg-1.0-1-py3-none-any.whl", "pkg", "pkg", "1.0", "py3", "any", DistributionKind::kWheel},
      {"pkg-1.0-py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.whl", "pkg", "pkg", "1.0", "py3",
       "manylinux_2_17_x86_64.manylinux2014_x86_64", DistributionKind::kWheel},
      {"My_Pkg-2.0.tar.gz", "My_Pkg", "my-pkg", "2.0", std::nullopt, std::nullopt, DistributionKind::kSdistTarGz},
      {"my-pkg-2.0.zip", "my-pkg", "my-pkg", "2.0", std::nullopt, std::nullopt, DistributionKind::kSdistZip},
      {"pkg-1.0-1.tar.gz", "pkg-1.0", "pkg-1-0", "1", std::nullopt, std::nullopt, DistributionKind::kSdistTarGz},
      {"Pkg.Name-v1.0RC1.tar.gz", "Pkg.Name", "pkg-name", "1.0rc1", std::nullopt, std::nullopt, DistributionKind::kSdistTarGz},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_distribution_filename(c.file);
    ASSERT_TRUE(parsed.has_value()) << c.file << ": " << parsed.error().debug();
    EXPECT_EQ(parsed->name, c.name) << c.file;
    EXPECT_EQ(parsed->normalized_name, c.normalized) << c.file;
    ASSERT_NE(parsed->version, nullptr);
    EXPECT_EQ(parsed->version->to_string(), c.version) << c.file;
    EXPECT_EQ(parsed->python_tag, c.python) << c.file;
    EXPECT_EQ(parsed->platform_tag, c.platform) << c.file;
    EXPECT_EQ(parsed->kind, c.kind) << c.file;
  }
  EXPECT_EQ(distribution_package_type(DistributionKind::kWheel), "wheel");
  EXPECT_EQ(distribution_package_type(DistributionKind::kSdistZip), "sdist");
}

TEST(DistributionFilename, LenientExtractors) {
  using O = std::optional<std::string_view>;
  struct Case {
    std::string file;
    O project, version_part, version;
  };
  const Case cases[] = {
      {"pkg-1.0.tar.gz", "pkg", "1.0", "1.0"},
      {"foo-bar-1.0.tar.gz", "foo-bar", "1.0", "1.0"},
      {"foo-1.0-1.tar.gz", "foo-1.0", "1", std::nullopt},  // 1.0-1 is a version too: ambiguous
      {"pkg-1.0-1.tar.gz", "pkg-1.0", "1", std::nullopt},
      {"a_b-1-2.tar.gz", "a_b-1", "2", std::nullopt},
      {"a_-1-2.tar.gz", "a_-1", "2", "2"},      // "a_" is no name
      {"a!b-1-2.tar.gz", "a!b-1", "2", "2"},    // nor is anything holding "!"
      {"pkg-x-1.0.zip", "pkg-x", "1.0", "1.0"},
      {"-pkg-1.0.TGZ", "-pkg", "1.0", "1.0"},               // a leading "-" never splits
      {"Pkg-2.0.TAR.BZ2", "Pkg", "2.0", "2.0"},
      {"pkg-3.tar.Z", "pkg", "3", "3"},
      {"pkg-1.0-py3-none-any.whl", "pkg", "1.0", "1.0"},
      {"pkg-1.0-py2.7.egg", "pkg", "1.0", "1.0"},
      {"pkg.whl", std::nullopt, std::nullopt, std::nullopt},
      {"pkg-.tar.gz", "pkg", std::nullopt, std::nullopt},
      {"-1.0.tar.gz", std::nullopt, "1.0", "1.0"},
      {"pkg-1.0.rpm", std::nullopt, std::nullopt, std::nullopt},
      {"a.z", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(distribution_filename_project(c.file), c.project) << c.file;
    EXPECT_EQ(distribution_filename_version_part(c.file), c.version_part) << c.file;
    EXPECT_EQ(distribution_filename_version(c.file), c.version) << c.file;
  }
  EXPECT_EQ(distribution_python_version("pkg-1.0-cp312-cp312-win_amd64.whl"), "cp312");
  EXPECT_EQ(distribution_python_version("pkg-1.0-2-py3-none-any.WHL"), "py3");
  EXPECT_EQ(distribution_python_version("pkg-1.0.tar.gz"), "source");
  EXPECT_EQ(distribution_python_version("pkg-1.0-none-any.whl"), "source");
}

}  // namespace
}  // namespace didiz::pypi
