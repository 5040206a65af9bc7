#include "ecosystem/pypi/archive/sdist.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/archive/distribution_builders.hpp"

namespace didiz::pypi {
namespace {

using archive::test_support::TarHeader;
using archive::test_support::ZipItem;
using archive::test_support::gzip_bytes;
using test_support::ScratchDir;
using test_support::TarBuilder;
using test_support::ZipBuilder;
using test_support::metadata_text;
using test_support::pyproject;

const std::string kPkgInfo = metadata_text("demo", "1.0", "2.2", "License-File: LICENSE\nLicense-File: ./LICENSE\n");

// A well-formed demo-1.0 tar with the given extra entries before the
// required ones.
std::string good_tar(const std::function<void(TarBuilder&)>& extra = {}) {
  TarBuilder tar;
  tar.directory("demo-1.0/");
  if (extra) extra(tar);
  tar.file("demo-1.0/pyproject.toml", pyproject());
  tar.file("demo-1.0/PKG-INFO", kPkgInfo);
  tar.file("demo-1.0/LICENSE", "MIT\n");
  return gzip_bytes(tar.finish());
}

std::string inspect_tar_error(const std::string& tar_gz, const std::string& name = "demo-1.0.tar.gz") {
  ScratchDir dir;
  auto got = inspect_sdist(name, dir.write("x", tar_gz));
  return got ? std::string("ok") : got.error().message();
}

TEST(SdistInspection, ReturnsPkgInfoAndUnmatchedLicenseFiles) {
  ScratchDir dir;
  auto got = inspect_sdist("demo-1.0.tar.gz", dir.write("demo.tgz", good_tar()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->metadata, kPkgInfo);
  // Values are used as written: "./LICENSE" names no member.
  EXPECT_EQ(got->missing_license_files, std::vector<std::string>{"./LICENSE"});
}

TEST(SdistInspection, RefusesHostileTarMembers) {
  struct Case {
    std::function<void(TarBuilder&)> extra;
    std::string message;
  } cases[] = {
      {[](TarBuilder& t) { t.file("demo-1.0/../x", "a"); },
       "archive member path demo-1.0/../x is not a safe relative path"},
      {[](TarBuilder& t) { t.file("demo-1.0//x", "a"); },
       "archive member path demo-1.0//x is not a safe relative path"},
      {[](TarBuilder& t) { t.file("C:/x", "a"); }, "archive member path C:/x is not a safe relative path"},
      {[](TarBuilder& t) { t.file("Demo-1.0/a", "a"); },
       "invalid sdist: archive entry Demo-1.0/a is outside required top-level directory demo-1.0"},
      {[](TarBuilder& t) { t.file("demo-1.0", "a"); },
       "invalid sdist: archive entry demo-1.0 is outside required top-level directory demo-1.0"},
      {[](TarBuilder& t) { t.symlink("demo-1.0/lib", "../other"); },
       "archive member path ../other is not a safe relative path"},
      {[](TarBuilder& t) { t.symlink("demo-1.0/lib", "/etc/passwd"); },
       "archive member path /etc/passwd is not a safe relative path"},
      {[](TarBuilder& t) { t.entry(TarHeader{.name = "demo-1.0/hard", .type = '1', .link = "other/file"}, {}); },
       "invalid sdist: tar link demo-1.0/hard points outside required top-level directory demo-1.0"},
      {[](TarBuilder& t) { t.entry(TarHeader{.name = "demo-1.0/l", .type = '2'}, {}); },
       "invalid sdist: link entry demo-1.0/l is missing its target"},
      {[](TarBuilder& t) { t.entry(TarHeader{.name = "demo-1.0/fifo", .type = '6'}, {}); },
       "invalid sdist: unsupported tar entry demo-1.0/fifo of type 6"},
      {[](TarBuilder& t) { t.entry(TarHeader{.name = "demo-1.0/dev", .type = '3'}, {}); },
       "invalid sdist: unsupported tar entry demo-1.0/dev of type 3"},
      {[](TarBuilder& t) {
         t.file("demo-1.0/a", "1");
         t.file("demo-1.0/./a", "2");
       },
       "invalid sdist: duplicate file member demo-1.0/a"},
      {[](TarBuilder& t) { t.file("demo-1.0/PKG-INFO", "Metadata-Version: 2.2\n"); },
       "invalid sdist: multiple demo-1.0/PKG-INFO entries found"},
      {[](TarBuilder& t) { t.entry(TarHeader{.name = "demo-1.0/big", .size = 8589934593ull}, {}); },
       "invalid sdist: archive members expand to more than the upload validation limit of 8589934592 bytes"},
      {[](TarBuilder& t) { t.entry(TarHeader{.name = "demo-1.0/PKG-INFO", .size = 16777217}, {}); },
       "invalid sdist: demo-1.0/PKG-INFO is 16777217 bytes, above the upload validation limit of 16777216 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect_tar_error(good_tar(c.extra)), c.message);
}

TEST(SdistInspection, RefusesTruncatedArchives) {
  const std::string whole = good_tar();
  for (std::size_t keep : {whole.size() / 4, whole.size() / 2}) {
    const std::string got = inspect_tar_error(whole.substr(0, keep));
    EXPECT_TRUE(got.starts_with("archive read failed: ")) << keep << ": " << got;
  }
  // A tar whose PKG-INFO data stops short of its declared size.
  TarBuilder tar;
  tar.file("demo-1.0/pyproject.toml", pyproject());
  tar.truncated("demo-1.0/PKG-INFO", 4096, "Metadata-Version: 2.2\n");
  const std::string got = inspect_tar_error(gzip_bytes(tar.unterminated()));
  EXPECT_TRUE(got.starts_with("archive read failed: ")) << got;
}

TEST(SdistInspection, AcceptsLinksAndDotPrefixesInsideTheTopDirectory) {
  EXPECT_EQ(inspect_tar_error(good_tar([](TarBuilder& t) {
              t.symlink("demo-1.0/lib", "src");
              t.file("./demo-1.0/a", "x");
            })),
            "ok");
}

TEST(SdistInspection, ChecksRequiredFilesAndMetadataVersionInOrder) {
  auto tar_with = [](bool with_pyproject, std::optional<std::string> pkg_info) {
    TarBuilder tar;
    if (with_pyproject) tar.file("demo-1.0/pyproject.toml", pyproject());
    if (pkg_info) tar.file("demo-1.0/PKG-INFO", *pkg_info);
    return gzip_bytes(tar.finish());
  };
  struct Case {
    std::string tar_gz;
    std::string message;
  } cases[] = {
      {tar_with(false, std::nullopt), "invalid sdist: missing required demo-1.0/pyproject.toml"},
      {tar_with(true, std::nullopt), "invalid sdist: missing required demo-1.0/PKG-INFO"},
      {tar_with(true, std::string("Name: demo\n\xff\n")), "invalid sdist: PKG-INFO is not valid UTF-8"},
      {tar_with(true, std::string("Name: demo\n")), "invalid sdist: PKG-INFO is missing Metadata-Version"},
      {tar_with(true, metadata_text("demo", "1.0", "2.1")),
       "invalid sdist: PKG-INFO Metadata-Version 2.1 is older than the required 2.2"},
      {tar_with(true, metadata_text("demo", "1.0", "2.2.1")), "invalid sdist: invalid Metadata-Version 2.2.1"},
      {tar_with(true, metadata_text("demo", "1.0", "2")), "invalid sdist: invalid Metadata-Version 2"},
      {tar_with(true, metadata_text("demo", "1.0", "2.10")), "ok"},
      {"not gzip at all", ""},
  };
  for (const auto& c : cases) {
    const std::string got = inspect_tar_error(c.tar_gz);
    if (c.message.empty()) {
      EXPECT_TRUE(got.starts_with("archive read failed: ")) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
  // A symbolic link does not stand in for pyproject.toml in a tar.
  TarBuilder linked;
  linked.symlink("demo-1.0/pyproject.toml", "real.toml");
  linked.file("demo-1.0/PKG-INFO", kPkgInfo);
  EXPECT_EQ(inspect_tar_error(gzip_bytes(linked.finish())), "invalid sdist: missing required demo-1.0/pyproject.toml");
}

TEST(SdistInspection, JudgesTheFileNameFirst) {
  ScratchDir dir;
  const auto path = dir.write("x", good_tar());
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"demo-1.0.tgz", "invalid sdist: invalid sdist filename demo-1.0.tgz: UnsupportedExtension"},
      {"demo-1.0.zip", "invalid sdist: demo-1.0.zip is not an sdist filename"},
  };
  for (const auto& c : cases) {
    auto got = inspect_sdist(c.name, path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
  auto tgz = distribution_archive_kind("demo-1.0.tgz", path);
  ASSERT_FALSE(tgz);
  EXPECT_EQ(tgz.error().message(), "invalid sdist: invalid sdist filename demo-1.0.tgz: UnsupportedExtension");
  // Other kinds are not opened at all.
  auto wheel = distribution_archive_kind("demo-1.0-py3-none-any.whl", dir.root() / "missing");
  ASSERT_TRUE(wheel);
  EXPECT_FALSE(*wheel);
  auto metadata = distribution_archive_kind("demo-1.0.tar.gz", path);
  ASSERT_TRUE(metadata && *metadata);
  EXPECT_EQ(**metadata, kPkgInfo);
}

std::string inspect_zip_error(const ZipBuilder& zip) {
  ScratchDir dir;
  auto got = inspect_sdist_zip("demo-1.0.zip", dir.write("x.zip", zip.finish()));
  return got ? std::string("ok") : got.error().message();
}

TEST(SdistInspection, WalksZipSdists) {
  auto base = [] {
    ZipBuilder zip;
    zip.directory("demo-1.0/");
    zip.deflated("demo-1.0/pyproject.toml", pyproject());
    zip.deflated("demo-1.0/PKG-INFO", kPkgInfo);
    return zip;
  };
  EXPECT_EQ(inspect_zip_error(base()), "ok");

  ZipBuilder dup = base();
  dup.add(ZipItem{.name = "../evil", .content = "x"});
  dup.stored("demo-1.0/a", "1");
  dup.stored("demo-1.0/a", "2");
  // The raw duplicate scan runs before any member rule.
  EXPECT_EQ(inspect_zip_error(dup), "invalid sdist: duplicate file member demo-1.0/a");

  ZipBuilder both = base();
  both.stored("demo-1.0/x", "1");
  both.directory("demo-1.0/x/");
  EXPECT_EQ(inspect_zip_error(both), "invalid sdist: member demo-1.0/x is both a file and a directory");

  ZipBuilder bomb = base();
  bomb.add(ZipItem{.name = "demo-1.0/bomb", .content = "x", .declared_size = 1001});
  EXPECT_EQ(inspect_zip_error(bomb),
            "invalid sdist: member demo-1.0/bomb declares 1001 bytes from 1 compressed, above the 1000:1 expansion limit");

  ZipBuilder at_limit = base();
  at_limit.add(ZipItem{.name = "demo-1.0/ok", .content = "x", .declared_size = 1000});
  EXPECT_EQ(inspect_zip_error(at_limit), "ok");

  // A symbolic link named pyproject.toml counts as present in a zip.
  ZipBuilder linked;
  linked.add(ZipItem{.name = "demo-1.0/pyproject.toml", .content = "real.toml", .external = 0120777u << 16});
  linked.deflated("demo-1.0/PKG-INFO", kPkgInfo);
  EXPECT_EQ(inspect_zip_error(linked), "ok");

  ZipBuilder bad_crc;
  bad_crc.deflated("demo-1.0/pyproject.toml", pyproject());
  bad_crc.add(ZipItem{.name = "demo-1.0/PKG-INFO", .content = kPkgInfo, .declared_crc = 1});
  EXPECT_TRUE(inspect_zip_error(bad_crc).starts_with("archive read failed: ")) << inspect_zip_error(bad_crc);
}

}  // namespace
}  // namespace didiz::pypi
