// Descending through nested archives: the depth limit, container refusals,
// the size limit on nested archives, and that temporary files never outlive
// the call.
#include <gtest/gtest.h>

#include "archive/builders.hpp"
#include "archive/inspect.hpp"

namespace didiz::archive {
namespace {

using test_support::ScratchDir;
using test_support::TarBuilder;
using test_support::ZipBuilder;
using test_support::ZipItem;

// Eight containers of every kind and storage: a stored zip (read in place), a
// deflated zip, a tar and a gzip-compressed tar (both extracted), twice over.
struct Chain {
  std::string outer_name;
  std::string outer_bytes;
  std::vector<std::string> containers;
};

Chain eight_levels() {
  std::string bytes = TarBuilder().file("deep/notes.txt", "at the bottom").file("deep/x.bin", "1").finish();
  std::string name = "l8.tar";
  std::vector<std::string> containers;
  const auto wrap = [&](const std::string& outer_name) {
    std::string path;
    if (outer_name.ends_with(".zip")) {
      const bool stored = outer_name.find("stored") != std::string::npos;
      path = "dir/" + name;
      bytes = ZipBuilder().stored("pad.txt", "p").add(ZipItem{.name = path, .content = bytes, .deflate = !stored}).finish();
    } else {
      path = "./" + name;
      const std::string tar = TarBuilder().file("pad.txt", "p").file(path, bytes).finish();
      bytes = outer_name.ends_with(".gz") || outer_name.ends_with(".tgz") ? test_support::gzip_bytes(tar) : tar;
    }
    containers.insert(containers.begin(), path);
    name = outer_name;
  };
  for (const char* n : {"l7-stored.zip", "l6.tar.gz", "l5.zip", "l4.tar", "l3-stored.zip", "l2.tgz", "l1.zip",
                        "outer-stored.zip"}) {
    wrap(n);
  }
  return {"outer-stored.zip", bytes, containers};
}

TEST(NestedArchives, EightLevelsAreListedAndReadAndLeaveNoFiles) {
  ScratchDir dir;
  const Chain chain = eight_levels();
  ASSERT_EQ(chain.containers.size(), 8u);
  const auto file = dir.write(chain.outer_name, chain.outer_bytes);
  auto listed = list_archive_members(ArchiveClassifier{}, chain.outer_name, file, chain.containers);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, (std::vector<ArchiveMember>{{"deep/notes.txt", 13, MemberKind::kText, true},
                                                 {"deep/x.bin", 1, MemberKind::kBinary, false}}));
  auto chunk = read_archive_member(ArchiveClassifier{}, chain.outer_name, file, chain.containers, "deep/notes.txt",
                                   7, 100);
  ASSERT_TRUE(chunk) << chunk.error().message();
  EXPECT_EQ(chunk->bytes, "bottom");
  EXPECT_EQ(dir.temp_files(), 0u);
}

TEST(NestedArchives, NineContainersAreRefusedBeforeAnyFile) {
  const std::vector<std::string> nine(9, "x.zip");
  auto r = list_archive_members(ArchiveClassifier{}, "a.zip", "/nonexistent/a.zip", nine);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "archive nesting depth 9 exceeds the configured limit of 8");
  auto read = read_archive_member(ArchiveClassifier{}, "a.zip", "/nonexistent/a.zip", nine, "a.txt", 0, 1);
  EXPECT_EQ(read.error().message(), "archive nesting depth 9 exceeds the configured limit of 8");
}

// Every refusal on the way down removes what was extracted before it.
TEST(NestedArchives, ContainerRefusals) {
  ScratchDir dir;
  const std::string inner_tar = TarBuilder().file("notes.txt", "n").file("inner.zip", "not really").finish();
  const auto file =
      dir.write("outer.zip", ZipBuilder().deflated("sub/inner.tar", inner_tar).stored("notes.txt", "x").finish());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"notes.txt"}, "nested archive member notes.txt is not a supported archive"},
      {{"dist/../x.zip"}, "archive member path dist/../x.zip is not a safe relative path"},
      {{"missing.zip"}, "archive member not found"},
      {{"sub/inner.tar", "missing.tar"}, "archive member not found"},
      {{"sub/inner.tar", "./notes.txt"}, "nested archive member notes.txt is not a supported archive"},
      {{"sub/inner.tar", "inner.zip"}, "archive read failed: missing end of central directory record"},
  };
  for (const auto& [containers, text] : cases) {
    auto r = list_archive_members(ArchiveClassifier{}, "outer.zip", file, containers);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), text);
    EXPECT_EQ(dir.temp_files(), 0u) << text;
  }
}

// Nested archives are judged by their declared size before any byte of them
// is extracted, so a lying or huge member costs nothing.
TEST(NestedArchives, DeclaredSizeLimit) {
  ScratchDir dir;
  const std::uint64_t limit = kMaxNestedArchiveBytes;
  for (const std::uint64_t size : {limit + 1, limit}) {
    const auto tar = dir.write("t.tar", TarBuilder().truncated("inner.zip", size, "PK").unterminated());
    auto r = list_archive_members(ArchiveClassifier{}, "t.tar", tar, std::vector<std::string>{"inner.zip"});
    ASSERT_FALSE(r);
    if (size > limit) {
      EXPECT_EQ(r.error().message(),
                "nested archive member inner.zip is 134217729 bytes, above the configured limit of 134217728 bytes");
    } else {
      // Accepted by the limit, then found shorter than it declares.
      EXPECT_EQ(r.error().message(), "archive member ended after 2 bytes but declares 134217728 bytes");
    }
    ZipItem inner{.name = "inner.zip", .content = "", .deflate = true, .method = 8, .raw_data = test_support::deflate_bytes("x")};
    inner.declared_size = static_cast<std::uint32_t>(size);
    const auto zip = dir.write("t.zip", ZipBuilder().add(inner).finish());
    auto z = list_archive_members(ArchiveClassifier{}, "t.zip", zip, std::vector<std::string>{"inner.zip"});
    ASSERT_FALSE(z);
    if (size > limit) {
      EXPECT_EQ(z.error().message(),
                "nested archive member inner.zip is 134217729 bytes, above the configured limit of 134217728 bytes");
    } else {
      EXPECT_EQ(z.error().kind(), ArchiveError::Kind::kRead) << z.error().message();
    }
    EXPECT_EQ(dir.temp_files(), 0u);
  }
}

TEST(NestedArchives, TruncatedContainerIsReportedWithItsCounts) {
  ScratchDir dir;
  const auto tar = dir.write("t.tar", TarBuilder().truncated("inner.tar", 100, std::string(30, 'x')).unterminated());
  auto r = list_archive_members(ArchiveClassifier{}, "t.tar", tar, std::vector<std::string>{"inner.tar"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "archive member ended after 30 bytes but declares 100 bytes");
  EXPECT_EQ(dir.temp_files(), 0u);
}

}  // namespace
}  // namespace didiz::archive
