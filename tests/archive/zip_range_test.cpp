// Reading one zip member from byte ranges: each interpreting step on its own,
// and the whole caller sequence against a zip written by Python's zipfile,
// served by a fake fetcher that answers byte ranges.
#include "archive/zip_range.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "archive/builders.hpp"
#include "archive/io.hpp"
#include "archive/zip.hpp"

namespace didiz::archive {
namespace {

using test_support::put16;
using test_support::put32;
using test_support::ZipBuilder;
using test_support::ZipItem;

// A remote file: answers inclusive byte ranges and remembers what it served.
class FakeFetcher {
 public:
  explicit FakeFetcher(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const { return bytes_.size(); }
  std::string fetch(std::uint64_t first, std::uint64_t last) {
    ranges_.emplace_back(first, last);
    if (first >= bytes_.size()) return {};
    return bytes_.substr(first, std::min<std::uint64_t>(last, bytes_.size() - 1) - first + 1);
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges() const { return ranges_; }

 private:
  std::string bytes_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

struct Absent {};
struct Unreadable {};
using Outcome = std::variant<std::string, Absent, Unreadable, ZipRangeError>;

// The caller's sequence: tail, directory, local header, data.
Outcome fetch_member(FakeFetcher& remote, std::string_view name) {
  const std::uint64_t size = remote.size();
  if (size == 0) return Unreadable{};
  const std::uint64_t tail_start = size > kZipRangeTailBytes ? size - kZipRangeTailBytes : 0;
  const auto cd = find_central_directory(remote.fetch(tail_start, size - 1), size);
  if (!cd || cd->size == 0) return Unreadable{};
  const auto lookup = zip_entry_name_matches(remote.fetch(cd->offset, cd->offset + cd->size - 1), name);
  if (std::holds_alternative<ZipEntryNotFound>(lookup)) return Absent{};
  if (!std::holds_alternative<ZipEntryFound>(lookup)) return Unreadable{};
  const ZipCentralEntry& entry = std::get<ZipEntryFound>(lookup).entry;
  if (entry.compressed_size > kZipRangeMaxBytes || entry.uncompressed_size > kZipRangeMaxBytes) return Unreadable{};
  const std::uint64_t header_len = zip_local_header_length(entry);
  const std::string header = remote.fetch(entry.local_header_offset, entry.local_header_offset + header_len - 1);
  auto data_at = check_zip_local_header(entry, header, header.size());
  if (!data_at) return data_at.error();
  const std::string data =
      entry.compressed_size == 0 ? std::string() : remote.fetch(*data_at, *data_at + entry.compressed_size - 1);
  auto member = read_zip_member_range(entry, data);
  if (!member) return member.error();
  return *member;
}

// A zip written by Python's zipfile, with a comment, a deflated and a stored
// member and a data-descriptor member.
std::string python_zip() {
  const test_support::ScratchDir dir;
  const std::string path = (dir.root() / "range.zip").string();
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.comment = b'made for the range test'\n"
      "    z.writestr(zipfile.ZipInfo('demo-1.0.dist-info/METADATA'), 'Metadata-Version: 2.1\\nName: demo\\n' * 50,"
      " compress_type=zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('demo/__init__.py', 'x = 1\\n', compress_type=zipfile.ZIP_STORED)\n"
      "    with z.open('demo/streamed.txt', 'w') as f:\n"
      "        f.write(b'streamed ' * 100)\n"
      "    z.writestr('empty.txt', '')\n";
  const std::string script_path = path + ".py";
  std::ofstream(script_path) << script;
  const std::string command = "python3 " + script_path + " " + path;
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ZipRangeSequence, ReadsMembersOfARealZipInFourRanges) {
  const std::string zip = python_zip();
  ASSERT_FALSE(zip.empty()) << "python3 zipfile could not write the fixture";
  std::string metadata;
  for (int i = 0; i < 50; ++i) metadata += "Metadata-Version: 2.1\nName: demo\n";
  const std::pair<std::string, std::string> members[] = {
      {"demo-1.0.dist-info/METADATA", metadata},
      {"demo/__init__.py", "x = 1\n"},
      {"demo/streamed.txt", [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "streamed ";
         return s;
       }()},
  };
  for (const auto& [name, content] : members) {
    FakeFetcher remote(zip);
    const Outcome got = fetch_member(remote, name);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << name << " " << got.index();
    EXPECT_EQ(std::get<std::string>(got), content);
    EXPECT_EQ(remote.ranges().size(), 4u);
    EXPECT_EQ(remote.ranges().front(), (std::pair<std::uint64_t, std::uint64_t>{0, zip.size() - 1}));
  }
  FakeFetcher remote(zip);
  const Outcome empty = fetch_member(remote, "empty.txt");
  ASSERT_TRUE(std::holds_alternative<std::string>(empty));
  EXPECT_EQ(std::get<std::string>(empty), "");
  EXPECT_EQ(remote.ranges().size(), 3u);  // nothing to fetch for no bytes
  for (const char* absent : {"DEMO/__init__.py", "demo\\__init__.py", "demo"}) {
    FakeFetcher r(zip);
    EXPECT_TRUE(std::holds_alternative<Absent>(fetch_member(r, absent))) << absent;
  }
  // The same bytes behind a long prefix: only the tail is fetched first.
  FakeFetcher padded(std::string(100000, 'p') + zip);
  EXPECT_TRUE(std::holds_alternative<Unreadable>(fetch_member(padded, "demo/__init__.py")));
  EXPECT_EQ(padded.ranges().front().first, padded.size() - kZipRangeTailBytes);
}

// An end record alone, naming a directory of `size` bytes at `offset`.
std::string end_record(std::uint32_t size, std::uint32_t offset, std::string_view comment = {}) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, size);
  put32(out, offset);
  put16(out, static_cast<std::uint16_t>(comment.size()));
  out += comment;
  return out;
}

TEST(FindCentralDirectory, EndRecordRules) {
  const std::string zip = ZipBuilder().stored("a", "b").finish("a comment");
  const auto found = find_central_directory(zip, zip.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, 31u + 1u);
  EXPECT_EQ(found->size, 46u + 1u);

  const std::uint64_t big = 1ull << 40;
  // A comment holding the signature: the nearest one is taken and fails.
  const std::string sig_in_comment = end_record(10, 0, "PK\x05\x06" + std::string(30, 'x'));
  const std::pair<std::string, std::uint64_t> none[] = {
      {zip + "x", zip.size() + 1},                   // a stray byte after the comment
      {sig_in_comment, big},                         // nearest signature fails the length rule
      {end_record(0xFFFFFFFF, 0), big},              // ZIP64 markers
      {end_record(10, 0xFFFFFFFF), big},
      {end_record(0x1000001, 0), big},               // larger than 16 MiB
      {end_record(100, 50), 149},                    // beyond the file
      {end_record(10, 0).substr(0, 21), big},        // too short
  };
  for (const auto& [tail, size] : none) EXPECT_FALSE(find_central_directory(tail, size)) << tail.size();
  EXPECT_EQ(find_central_directory(end_record(0x1000000, 0), big), (CentralDirectoryLocation{0, 0x1000000}));
  EXPECT_EQ(find_central_directory(end_record(100, 50), 150), (CentralDirectoryLocation{50, 100}));
}

// The whole-archive reader and the range reader find the end record by one
// rule, so a listing and a range read never see different directories. The
// whole-archive reader used to accept bytes after the comment and to look past
// a signature inside the comment for an earlier one that fitted.
TEST(FindCentralDirectory, BothReadersAgree) {
  const std::string zip = ZipBuilder().stored("a.txt", "b").finish();
  std::string fitting_decoy = end_record(10, 0);  // a whole end record inside the comment
  fitting_decoy += "tail";
  std::string long_decoy = "PK\x05\x06" + std::string(16, '\0');
  put16(long_decoy, 0xFFFF);  // a comment length reaching past the end
  const struct {
    const char* what;
    std::string bytes;
    bool found;
  } cases[] = {
      {"plain", zip, true},
      {"with a comment", ZipBuilder().stored("a.txt", "b").finish("note"), true},
      {"a stray byte after the comment", zip + "x", false},
      {"a decoy end record that fits inside the comment",
       ZipBuilder().stored("a.txt", "b").finish(fitting_decoy), false},
      {"a decoy signature whose comment runs past the end", ZipBuilder().stored("a.txt", "b").finish(long_decoy), false},
  };
  for (const auto& c : cases) {
    MemorySource source(c.bytes);
    const auto whole = ZipArchive::open(source);
    const auto ranged = find_central_directory(c.bytes, c.bytes.size());
    EXPECT_EQ(whole.has_value(), c.found) << c.what;
    EXPECT_EQ(ranged.has_value(), c.found) << c.what;
    if (whole && ranged) {
      EXPECT_EQ(whole->central_directory_offset(), ranged->offset) << c.what;
      EXPECT_EQ(whole->central_directory_size(), ranged->size) << c.what;
    } else if (!whole) {
      EXPECT_EQ(whole.error().message(), "archive read failed: missing end of central directory record") << c.what;
    }
  }
}

std::string directory_of(const std::string& zip) {
  const auto cd = find_central_directory(zip, zip.size());
  return zip.substr(cd->offset, cd->size);
}

TEST(ZipEntryNameMatches, Outcomes) {
  ZipItem encrypted{.name = "enc", .content = "x", .flags = 1};
  ZipItem zip64{.name = "z64", .content = "x", .zip64_extra = true};
  ZipItem described{.name = "dd", .content = "x", .flags = 8 | (1 << 11)};
  ZipItem other_flag{.name = "f4", .content = "x", .flags = 4 | 16};
  const std::string dir = directory_of(ZipBuilder()
                                           .stored("a/b", "first")
                                           .stored("a/b", "second!")
                                           .add(encrypted)
                                           .add(zip64)
                                           .add(described)
                                           .add(other_flag)
                                           .finish());
  const auto first = zip_entry_name_matches(dir, "a/b");
  ASSERT_TRUE(std::holds_alternative<ZipEntryFound>(first));
  EXPECT_EQ(std::get<ZipEntryFound>(first).entry.uncompressed_size, 5u);
  EXPECT_TRUE(std::holds_alternative<ZipEntryFound>(zip_entry_name_matches(dir, "dd")));
  for (const char* name : {"enc", "z64", "f4"}) {
    EXPECT_TRUE(std::holds_alternative<ZipEntryUnsupported>(zip_entry_name_matches(dir, name))) << name;
  }
  for (const char* name : {"A/B", "a\\b", "a/b/", "missing"}) {
    EXPECT_TRUE(std::holds_alternative<ZipEntryNotFound>(zip_entry_name_matches(dir, name))) << name;
  }
  EXPECT_TRUE(std::holds_alternative<ZipEntryNotFound>(zip_entry_name_matches(dir + "short", "missing")));
  EXPECT_TRUE(std::holds_alternative<ZipEntryNotFound>(zip_entry_name_matches(dir.substr(0, 45), "a/b")));
  EXPECT_TRUE(std::holds_alternative<ZipEntryMalformed>(zip_entry_name_matches(dir.substr(0, 47), "x")));
  EXPECT_TRUE(std::holds_alternative<ZipEntryMalformed>(zip_entry_name_matches("XK" + dir.substr(2), "a/b")));
}

ZipCentralEntry entry_of(const std::string& zip, std::string_view name) {
  return std::get<ZipEntryFound>(zip_entry_name_matches(directory_of(zip), name)).entry;
}

TEST(CheckZipLocalHeader, FieldByField) {
  const std::string zip = ZipBuilder().stored("a/b", "hello").finish();
  const ZipCentralEntry entry = entry_of(zip, "a/b");
  EXPECT_EQ(check_zip_local_header(entry, zip, 33), 33u);

  const auto fails = [&](std::string header, std::uint64_t received) {
    auto r = check_zip_local_header(entry, header, received);
    return r ? std::string("accepted") : r.error().message();
  };
  EXPECT_EQ(fails(zip.substr(0, 32), 32), "local header of a/b is 32 bytes, short of the 33 it declares");
  const auto patched = [&](std::size_t at, std::string bytes) {
    std::string h = zip.substr(0, 33);
    h.replace(at, bytes.size(), bytes);
    return h;
  };
  EXPECT_EQ(fails(patched(0, "PX"), 33), "local header of a/b carries no local file signature");
  EXPECT_EQ(fails(patched(6, std::string("\x08\x00", 2)), 33),
            "general-purpose flags is 8 in the local header and 0 in the central directory");
  EXPECT_EQ(fails(patched(8, std::string("\x08\x00", 2)), 33),
            "compression method is 8 in the local header and 0 in the central directory");
  EXPECT_EQ(fails(patched(26, std::string("\x04\x00", 2)), 33),
            "file name length is 4 in the local header and 3 in the central directory");
  EXPECT_EQ(fails(patched(30, "a\\b"), 33), "local header names a\\b where the central directory names a/b");
  EXPECT_EQ(fails(patched(30, "\xff/b"), 33),
            "local header names \xef\xbf\xbd/b where the central directory names a/b");
  EXPECT_EQ(fails(patched(14, std::string(4, '\0')), 33),
            "CRC-32 is 0 in the local header and 907060870 in the central directory");
  EXPECT_EQ(fails(patched(18, std::string("\x06\0\0\0", 4)), 33),
            "compressed size is 6 in the local header and 5 in the central directory");
  EXPECT_EQ(fails(patched(22, std::string("\x06\0\0\0", 4)), 33),
            "uncompressed size is 6 in the local header and 5 in the central directory");

  // With a data descriptor the local CRC and sizes may be zeros.
  ZipCentralEntry described = entry;
  described.flags = 8;
  std::string h = patched(6, std::string("\x08\x00", 2));
  h.replace(14, 12, std::string(12, '\0'));
  EXPECT_EQ(check_zip_local_header(described, h, 33), 33u);
}

TEST(ReadZipMemberRange, DecodesAndChecks) {
  const std::string content = "hello hello hello";
  const std::string deflated = test_support::deflate_bytes(content);
  ZipCentralEntry e;
  e.name = "m";
  e.crc32 = test_support::crc_of(content);
  e.method = 8;
  e.compressed_size = deflated.size();
  e.uncompressed_size = content.size();
  EXPECT_EQ(read_zip_member_range(e, deflated), content);

  const auto fails = [](const ZipCentralEntry& entry, std::string_view data) {
    auto r = read_zip_member_range(entry, data);
    return r ? std::string("accepted") : r.error().message();
  };
  EXPECT_EQ(fails(e, deflated + "xyz"), "3 bytes follow the member's compression stream");
  EXPECT_EQ(fails(e, deflated.substr(0, deflated.size() - 3)).rfind("member does not decode: ", 0), 0u);
  EXPECT_EQ(fails(e, "\xff\xff\xff").rfind("member does not decode: ", 0), 0u);
  ZipCentralEntry shorter = e;
  shorter.uncompressed_size = 5;
  EXPECT_EQ(fails(shorter, deflated), "member decoded to 6 bytes where the central directory declares 5");
  ZipCentralEntry longer = e;
  longer.uncompressed_size = 40;
  EXPECT_EQ(fails(longer, deflated), "member decoded to 17 bytes where the central directory declares 40");
  ZipCentralEntry bad_crc = e;
  bad_crc.crc32 = 0xAB;
  EXPECT_EQ(fails(bad_crc, deflated),
            "member decoded to CRC-32 0x" + fmt::format("{:08x}", e.crc32) +
                " where the central directory declares 0x000000ab");

  ZipCentralEntry stored = e;
  stored.method = 0;
  stored.compressed_size = stored.uncompressed_size = content.size();
  EXPECT_EQ(read_zip_member_range(stored, content), content);
  EXPECT_EQ(fails(stored, content.substr(1)), "member decoded to 16 bytes where the central directory declares 17");
  stored.compressed_size = 3;
  EXPECT_EQ(fails(stored, content), "stored member declares 3 compressed and 17 uncompressed bytes");
  for (std::uint16_t method : {12, 14}) {
    ZipCentralEntry other = e;
    other.method = method;
    EXPECT_EQ(fails(other, deflated), fmt::format("compression method {} is not supported", method));
  }
}

}  // namespace
}  // namespace didiz::archive
