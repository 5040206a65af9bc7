// Listing archive members: what counts as a member, the order, the formats'
// name forms, and the refusals of malformed or hostile archives.
#include <gtest/gtest.h>

#include "archive/inspect.hpp"
#include "archive/builders.hpp"

namespace didiz::archive {
namespace {

using test_support::ScratchDir;
using test_support::TarBuilder;
using test_support::ZipBuilder;
using test_support::ZipItem;
using test_support::paths_of;

const std::vector<std::string> kNone;

ArchiveResult<std::vector<ArchiveMember>> list(const std::string& name, const std::filesystem::path& file,
                                               const std::vector<std::string>& containers = {}) {
  return list_archive_members(ArchiveClassifier{}, name, file, containers);
}

// Directories, links and unsafe paths are left out; the rest is sorted by
// path bytes, so "B.txt" precedes "a" and "a.txt" precedes "a/b".
TEST(ListArchiveMembers, FileMembersOnlySortedByPathBytes) {
  ScratchDir dir;
  const std::vector<std::string> expected = {"B.txt", "a", "a.txt", "a/b", "c.md", "pic.png"};

  TarBuilder tar;
  tar.file("a/b", "1").file("a.txt", "22").directory("d/").symlink("link.txt", "a.txt").file("../x", "x");
  tar.file("/etc/passwd", "x").file("./c.md", "333").file("B.txt", "").file("a", "4444").file("pic.png", "p");
  tar.entry(test_support::TarHeader{.name = "hard.txt", .type = '1', .link = "a.txt"}, {});
  tar.entry(test_support::TarHeader{.name = "fifo", .type = '6'}, {});
  for (const auto& form : test_support::tar_forms(tar.finish())) {
    auto r = list(form.name, dir.write(form.name, form.bytes));
    ASSERT_TRUE(r) << form.name << ": " << r.error().message();
    EXPECT_EQ(paths_of(*r), expected) << form.name;
    EXPECT_EQ((*r)[1], (ArchiveMember{"a", 4, MemberKind::kUnknown, false}));
    EXPECT_EQ((*r)[2], (ArchiveMember{"a.txt", 2, MemberKind::kText, true}));
    EXPECT_EQ((*r)[5], (ArchiveMember{"pic.png", 1, MemberKind::kBinary, false}));
  }

  ZipBuilder zip;
  zip.stored("a/b", "1").deflated("a.txt", "22").directory("d/").directory("e\\");
  zip.add(ZipItem{.name = "link.txt", .content = "a.txt", .external = 0120777u << 16});
  // Made on MS-DOS: the upper attribute bits are not a Unix mode, so never a link.
  zip.add(ZipItem{.name = "B.txt", .made_by = 20, .external = 0120777u << 16});
  zip.stored("../x", "x").stored("/etc/passwd", "x").stored("./c.md", "333").stored("a", "4444");
  zip.stored("pic.png", "p").stored("back\\slash.txt", "x");
  auto r = list("t.zip", dir.write("t.zip", zip.finish()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(paths_of(*r), expected);
  EXPECT_EQ((*r)[2], (ArchiveMember{"a.txt", 2, MemberKind::kText, true}));
}

TEST(ListArchiveMembers, OnlyDirectoriesAndLinksGiveAnEmptyList) {
  ScratchDir dir;
  TarBuilder tar;
  tar.directory("pkg/").symlink("pkg/l", "x");
  auto r = list("t.tar", dir.write("t.tar", tar.finish()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST(ListArchiveMembers, DuplicatePathsStayAsSeparateMembers) {
  ScratchDir dir;
  ZipBuilder zip;
  zip.stored("a.txt", "first").stored("./a.txt", "second!");
  const auto file = dir.write("t.zip", zip.finish());
  auto r = list("t.zip", file);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<ArchiveMember>{{"a.txt", 5, MemberKind::kText, true},
                                            {"a.txt", 7, MemberKind::kText, true}}));
  // A read takes the first in central-directory order.
  EXPECT_EQ(read_archive_member(ArchiveClassifier{}, "t.zip", file, kNone, "./a.txt", 0, 100)->bytes, "first");
}

// The long-name forms of the tar formats all name the member.
TEST(ListArchiveMembers, TarNameForms) {
  ScratchDir dir;
  const std::string long_dir(120, 'd');
  TarBuilder tar;
  tar.pax({{"path", long_dir + "/pax.txt"}, {"size", "3"}});
  tar.entry(test_support::TarHeader{.name = "ignored", .size = 999}, "abc");  // pax size wins
  tar.gnu_long_name(long_dir + "/gnu.txt").file("short", "xy");
  tar.entry(test_support::TarHeader{.name = "prefixed.txt", .size = 1, .prefix = "some/dir"}, "z");
  auto r = list("t.tar", dir.write("t.tar", tar.finish()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(paths_of(*r),
            (std::vector<std::string>{long_dir + "/gnu.txt", long_dir + "/pax.txt", "some/dir/prefixed.txt"}));
  EXPECT_EQ((*r)[1].size, 3u);
}

// Names are UTF-8 with flag bit 11, code page 437 otherwise.
TEST(ListArchiveMembers, ZipNameEncodings) {
  ScratchDir dir;
  ZipBuilder zip;
  zip.stored("caf\x82.txt", "cp437");
  zip.add(ZipItem{.name = "na\xc3\xafve.txt", .content = "utf8", .flags = 1u << 11});
  auto r = list("t.zip", dir.write("t.zip", zip.finish()));
  ASSERT_TRUE(r);
  EXPECT_EQ(paths_of(*r), (std::vector<std::string>{"caf\xc3\xa9.txt", "na\xc3\xafve.txt"}));
}

TEST(ListArchiveMembers, Zip64RecordsAndExtras) {
  ScratchDir dir;
  ZipBuilder zip;
  zip.add(ZipItem{.name = "big.txt", .content = "hello", .zip64_extra = true});
  zip.add(ZipItem{.name = "small.txt", .content = "hi", .deflate = true, .zip64_extra = true});
  const auto file = dir.write("t.zip", zip.finish("comment", /*zip64_end=*/true, /*prefix=*/""));
  auto r = list("t.zip", file);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<ArchiveMember>{{"big.txt", 5, MemberKind::kText, true},
                                            {"small.txt", 2, MemberKind::kText, true}}));
  auto chunk = read_archive_member(ArchiveClassifier{}, "t.zip", file, kNone, "small.txt", 0, 100);
  ASSERT_TRUE(chunk) << chunk.error().message();
  EXPECT_EQ(chunk->bytes, "hi");
}

TEST(ListArchiveMembers, ExactlyTheMemberLimit) {
  ScratchDir dir;
  for (const std::size_t count : {kMaxListedMembers, kMaxListedMembers + 1}) {
    TarBuilder tar;
    ZipBuilder zip;
    for (std::size_t i = 0; i < count; ++i) {
      tar.file("f" + std::to_string(i), "");
      zip.stored("f" + std::to_string(i), "");
    }
    tar.directory("extra/");  // not a member: does not count
    for (const auto& [name, bytes] : {std::pair{"t.tar", tar.finish()}, std::pair{"t.zip", zip.finish()}}) {
      auto r = list(name, dir.write(name, bytes));
      if (count == kMaxListedMembers) {
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->size(), kMaxListedMembers);
      } else {
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(), "archive listing exceeds the configured limit of 10000 file entries");
      }
    }
  }
}

// Malformed archives fail the whole listing with a read failure; nothing
// partial is returned.
TEST(ListArchiveMembers, MalformedArchivesAreReadFailures) {
  ScratchDir dir;
  TarBuilder good;
  good.file("a.txt", std::string(700, 'a')).file("b.txt", "b");
  const std::string tar = good.finish();
  std::string bad_utf8 = TarBuilder().file("bad\xff.txt", "x").finish();
  std::string bad_checksum = TarBuilder().entry(test_support::TarHeader{.name = "x.txt", .bad_checksum = true}, {}).finish();

  ZipBuilder enc;
  enc.stored("ok.txt", "ok").add(ZipItem{.name = "secret.txt", .content = "s", .flags = 1});
  ZipBuilder method;
  method.add(ZipItem{.name = "m.txt", .content = "x", .method = 12});
  const std::string zip = ZipBuilder().stored("a.txt", "aaaa").finish();

  const std::pair<std::string, std::string> cases[] = {
      {"t.tar", tar.substr(0, 600)},                      // ends inside the first member's data
      {"t.tar", tar.substr(0, 1000)},                     // ends inside a header
      {"t.tar.gz", test_support::gzip_bytes(tar).substr(0, 40)},  // gzip cut short
      {"t.tar.gz", "not gzip at all"},
      {"t.tar", bad_utf8},
      {"t.tar", bad_checksum},
      {"t.zip", enc.finish()},
      {"t.zip", method.finish()},
      {"t.zip", zip.substr(0, zip.size() - 5)},  // end record cut
      {"t.zip", "PK"},
  };
  for (const auto& [name, bytes] : cases) {
    auto r = list(name, dir.write(name, bytes));
    ASSERT_FALSE(r) << name << " " << bytes.size();
    EXPECT_EQ(r.error().kind(), ArchiveError::Kind::kRead) << r.error().message();
  }
  EXPECT_EQ(list("t.zip", dir.write("t.zip", enc.finish())).error().message(),
            "archive read failed: encrypted zip entries are not supported");
  EXPECT_EQ(list("t.zip", dir.write("t.zip", method.finish())).error().message(),
            "archive read failed: compression method 12 is not supported");
  auto missing = list("t.zip", dir.root() / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "archive read failed: No such file or directory (os error 2)");
}

// Only the first gzip member is decoded; what follows its trailer is not read.
TEST(ListArchiveMembers, GzipFirstMemberOnly) {
  ScratchDir dir;
  const std::string first = test_support::gzip_bytes(TarBuilder().file("one.txt", "1").finish());
  const std::string second = test_support::gzip_bytes(TarBuilder().file("two.txt", "2").finish());
  auto r = list("t.tgz", dir.write("t.tgz", first + second + "trailing garbage"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(paths_of(*r), std::vector<std::string>{"one.txt"});
}

// The decompressed tar stream ends at 512 MiB as if the data stopped there: a
// member whose header lies past it is not seen, and that is not an error.
TEST(ListArchiveMembers, TarStreamIsSeenUpToTheDecompressedLimit) {
  ScratchDir dir;
  const std::uint64_t fill = kMaxDecompressedBytes - 512;  // header + data end exactly at the limit
  test_support::Deflater gz(31);
  gz.feed(test_support::tar_header(test_support::TarHeader{.name = "fill.bin", .size = fill}));
  gz.zeros(fill);
  gz.feed(TarBuilder().file("after.txt", "unseen").finish(), /*finish=*/true);
  auto r = list("big.tar.gz", dir.write("big.tar.gz", gz.output()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<ArchiveMember>{{"fill.bin", fill, MemberKind::kBinary, false}}));
}

TEST(ListArchiveMembers, UnsupportedArchiveName) {
  auto r = list("pkg.tar.bz2", "/nonexistent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported archive type");
}

// A stub before the archive (a self-extracting zip) shifts every offset.
TEST(ListArchiveMembers, ZipWithPrependedStub) {
  ScratchDir dir;
  const auto file = dir.write("t.zip", ZipBuilder().deflated("a.txt", "stubbed").finish({}, false, "#!/bin/sh\n"));
  auto chunk = read_archive_member(ArchiveClassifier{}, "t.zip", file, kNone, "a.txt", 0, 100);
  ASSERT_TRUE(chunk) << chunk.error().message();
  EXPECT_EQ(chunk->bytes, "stubbed");
}

}  // namespace
}  // namespace didiz::archive
