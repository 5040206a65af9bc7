// Reading chunks of text members: offsets and lengths, the refusals, the
// limits on decompressed bytes and truncated members.
#include <gtest/gtest.h>

#include "archive/builders.hpp"
#include "archive/inspect.hpp"

namespace didiz::archive {
namespace {

using test_support::ScratchDir;
using test_support::TarBuilder;
using test_support::ZipBuilder;
using test_support::ZipItem;

const std::vector<std::string> kNone;

ArchiveResult<MemberChunk> read(const std::string& name, const std::filesystem::path& file,
                                std::string_view member, std::uint64_t offset, std::uint64_t max_len) {
  return read_archive_member(ArchiveClassifier{}, name, file, kNone, member, offset, max_len);
}

std::string hundred_bytes() {
  std::string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('0' + i % 75));
  return s;
}

// Every way a member can be stored is read the same way.
TEST(ReadArchiveMember, ChunksByOffsetAndLength) {
  ScratchDir dir;
  const std::string text = hundred_bytes();
  std::vector<std::pair<std::string, std::filesystem::path>> archives;
  for (const auto& form : test_support::tar_forms(TarBuilder().file("pre.bin", "x").file("m/notes.txt", text).finish())) {
    archives.emplace_back(form.name, dir.write(form.name, form.bytes));
  }
  archives.emplace_back("s.zip", dir.write("s.zip", ZipBuilder().stored("x", "y").stored("m/notes.txt", text).finish()));
  archives.emplace_back("d.zip", dir.write("d.zip", ZipBuilder().deflated("m/notes.txt", text).finish()));

  struct Case {
    std::uint64_t offset, max_len;
    std::size_t begin, length;
    std::uint64_t next;
    bool more;
  };
  const Case cases[] = {
      {40, 50, 40, 50, 90, true},   {40, 262144, 40, 60, 100, false}, {40, 0, 40, 0, 40, true},
      {0, 100, 0, 100, 100, false}, {100, 10, 100, 0, 100, false},    {99, 5, 99, 1, 100, false},
  };
  for (const auto& [name, file] : archives) {
    for (const auto& c : cases) {
      auto r = read(name, file, "./m/notes.txt", c.offset, c.max_len);
      ASSERT_TRUE(r) << name << " " << c.offset << ": " << r.error().message();
      EXPECT_EQ(r->offset, c.offset);
      EXPECT_EQ(r->bytes, text.substr(c.begin, c.length)) << name << " " << c.offset;
      EXPECT_EQ(r->next_offset, c.next);
      EXPECT_EQ(r->size, 100u);
      EXPECT_EQ(r->has_more, c.more);
    }
    auto beyond = read(name, file, "m/notes.txt", 101, 10);
    ASSERT_FALSE(beyond) << name;
    EXPECT_EQ(beyond.error().message(), "archive member offset 101 is beyond member size 100");
    EXPECT_EQ(read(name, file, "m/other.txt", 0, 10).error().message(), "archive member not found");
  }
}

// The member's kind is judged from its path before the archive is opened.
TEST(ReadArchiveMember, RefusesBeforeOpening) {
  const std::pair<const char*, const char*> cases[] = {
      {"logo.png", "archive member logo.png is not a text member and cannot be previewed inline"},
      {"./inner.tar.gz", "archive member inner.tar.gz is not a text member and cannot be previewed inline"},
      {"script.py", "archive member script.py is not a text member and cannot be previewed inline"},
      {"../x", "archive member path ../x is not a safe relative path"},
      {"a//b.txt", "archive member path a//b.txt is not a safe relative path"},
  };
  for (const auto& [member, text] : cases) {
    auto r = read("a.zip", "/nonexistent/a.zip", member, 0, 10);
    ASSERT_FALSE(r) << member;
    EXPECT_EQ(r.error().message(), text);
  }
}

// A caller's classifier decides what is text.
TEST(ReadArchiveMember, CallerClassifierDecides) {
  ScratchDir dir;
  const auto file = dir.write("a.zip", ZipBuilder().stored("Dockerfile", "FROM scratch\n").finish());
  ArchiveClassifier classifier;
  classifier.member_kind = [](std::string_view path) {
    return path == "Dockerfile" ? MemberKind::kText : member_kind_for_name(path);
  };
  auto r = read_archive_member(classifier, "a.zip", file, kNone, "Dockerfile", 5, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, "scratch\n");
  EXPECT_EQ(read("a.zip", file, "Dockerfile", 0, 1).error().kind(), ArchiveError::Kind::kBinaryMember);
}

TEST(ReadArchiveMember, TruncatedMembers) {
  ScratchDir dir;
  const auto tar = dir.write("t.tar", TarBuilder().truncated("a.txt", 100, std::string(30, 'a')).unterminated());
  auto r = read("t.tar", tar, "a.txt", 0, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "archive member ended after 30 bytes but declares 100 bytes");
  auto skipping = read("t.tar", tar, "a.txt", 50, 10);
  ASSERT_FALSE(skipping);
  EXPECT_EQ(skipping.error().message(), "archive member ended after 30 bytes but declares 100 bytes");

  // A stored zip member whose data runs past the end of the file.
  ZipItem liar{.name = "a.txt", .content = std::string(10, 'x'), .raw_data = "xxx"};
  liar.declared_size = 10;
  const std::string zip = ZipBuilder().add(liar).finish();
  auto z = read("t.zip", dir.write("t.zip", zip), "a.txt", 0, 10);
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().kind(), ArchiveError::Kind::kRead) << z.error().message();
}

// A member the zip reader refuses is a read failure even when the range asked
// for lies beyond it: the member is opened before its range is checked.
TEST(ReadArchiveMember, ZipRefusalComesBeforeTheRangeCheck) {
  ScratchDir dir;
  const std::pair<ZipItem, const char*> cases[] = {
      {ZipItem{.name = "a.txt", .content = "0123456789", .flags = 1},
       "archive read failed: encrypted zip entries are not supported"},
      {ZipItem{.name = "a.txt", .content = "0123456789", .method = 99},
       "archive read failed: compression method 99 is not supported"},
  };
  for (const auto& [item, text] : cases) {
    const auto file = dir.write("r.zip", ZipBuilder().add(item).finish());
    auto r = read("r.zip", file, "a.txt", 50, 10);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), text);
  }
}

// A corrupt member is a read failure when its end is reached, not garbage.
TEST(ReadArchiveMember, ZipCrcCheckedAtTheMembersEnd) {
  ScratchDir dir;
  const auto file = dir.write(
      "t.zip", ZipBuilder().add(ZipItem{.name = "a.txt", .content = "hello", .deflate = true, .declared_crc = 1}).finish());
  auto head = read("t.zip", file, "a.txt", 0, 2);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->bytes, "he");
  auto whole = read("t.zip", file, "a.txt", 0, 5);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(),
            "archive read failed: zip member CRC-32 is 0x3610a686 where the archive declares 0x00000001");
}

// A zip bomb: a member that inflates from about 600 KiB to 600 MiB. Reads are
// refused before decoding past the decompressed limit; reads below it cost
// only what they return.
TEST(ReadArchiveMember, ZipBombStopsAtTheDecompressedLimit) {
  ScratchDir dir;
  const std::uint64_t size = 600ull << 20;
  test_support::Deflater bomb_data(-15);
  bomb_data.zeros(size);
  bomb_data.feed({}, /*finish=*/true);
  ZipItem bomb{.name = "bomb.txt", .content = "", .deflate = true, .method = 8, .declared_crc = 0,
               .raw_data = bomb_data.output()};
  bomb.declared_size = static_cast<std::uint32_t>(size);
  const auto file = dir.write("bomb.zip", ZipBuilder().add(bomb).finish());

  auto far = read("bomb.zip", file, "bomb.txt", kMaxDecompressedBytes - 10, 4096);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "archive inspection exceeds the decompressed byte limit of 536870912");
  auto near = read("bomb.zip", file, "bomb.txt", 1000, 4096);
  ASSERT_TRUE(near) << near.error().message();
  EXPECT_EQ(near->bytes, std::string(4096, '\0'));
  EXPECT_TRUE(near->has_more);
}

TEST(ReadArchiveMember, TarDataBeyondTheDecompressedLimit) {
  ScratchDir dir;
  const std::uint64_t size = 600ull << 20;
  const auto tar = dir.write("t.tar", TarBuilder().truncated("big.txt", size, "").unterminated());
  // The limit is judged from the declared size, before anything is read.
  auto r = read("t.tar", tar, "big.txt", kMaxDecompressedBytes - 512 - 100, 200);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "archive inspection exceeds the decompressed byte limit of 536870912");
  auto below = read("t.tar", tar, "big.txt", kMaxDecompressedBytes - 512 - 200, 200);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().kind(), ArchiveError::Kind::kTruncatedMember);
}

}  // namespace
}  // namespace didiz::archive
