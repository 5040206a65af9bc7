#include "storage/meta/checkpoint_stream.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/text/digest.hpp"

namespace didiz::storage::meta {
namespace {

std::string hex(char c) { return std::string(64, c); }

DigestRevocation revocation(char c) { return DigestRevocation{hex(c), "bad build", "usr_1", 10, std::nullopt, 1}; }

std::string le(std::uint64_t v) {
  std::string out;
  push_stream_u64(out, v);
  return out;
}

CheckpointContents sample() {
  CheckpointContents c;
  c.rows = {{"a", "1"}, {"B", "22"}, {"pypi/x", std::string("\0\xff", 2)}};
  auto r = revocation('e');
  c.revocations.emplace(r.key(), r);
  c.blobs = {{hex('d'), 5}, {hex('d'), 9}, {hex('0'), 1}};
  return c;
}

TEST(CheckpointEncoding, MatchesTheCanonicalVectors) {
  const CheckpointIdentity identity{"writer", 1, 2};
  auto empty = compute_checkpoint_manifest({}, identity, 7);
  EXPECT_EQ(empty.bytes, 0u);
  EXPECT_EQ(empty.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.generation, 0u);
  EXPECT_EQ(empty.serial, 7u);

  CheckpointContents one;
  one.rows = {{"k", "v"}};
  const std::string expected("\x72\x01\0\0\0\0\0\0\0\x6b\x01\0\0\0\0\0\0\0\x76", 19);
  EXPECT_EQ(encode_checkpoint_contents(one), expected);
  auto m = compute_checkpoint_manifest(one, identity, 10);
  EXPECT_EQ(m.bytes, 19u);
  EXPECT_EQ(m.rows, 1u);
  EXPECT_EQ(m.revocations + m.blobs, 0u);
  EXPECT_EQ(m.digest, core::text::sha256_hex(expected));
  // Identity and serial are not part of the encoding.
  EXPECT_EQ(compute_checkpoint_manifest(one, {"other", 9, 9}, 99).digest, m.digest);

  one.blobs.insert({hex('a'), 3});
  EXPECT_EQ(encode_checkpoint_contents(one).size(), 19u + 81u);
  EXPECT_EQ(encode_checkpoint_contents(one).substr(19), "b" + le(64) + hex('a') + le(3));

  CheckpointContents ordered;
  ordered.rows = {{"a", ""}, {"B", ""}};
  EXPECT_EQ(encode_checkpoint_contents(ordered).substr(9, 1), "B");

  CheckpointContents revoked;
  auto r = revocation('c');
  revoked.revocations.emplace(r.key(), r);
  EXPECT_EQ(encode_checkpoint_contents(revoked),
            "v" + le(r.key().size()) + r.key() + le(r.to_json().size()) + r.to_json());
}

TEST(CheckpointCursorText, FormatsAndParsesEveryPhase) {
  struct Case {
    CheckpointCursor cursor;
    std::uint64_t generation;
    std::string text;
  };
  const Case cases[] = {
      {{CheckpointStreamPhase::Rows, std::nullopt}, 7, "g7:r"},
      {{CheckpointStreamPhase::Revocations, "ab"}, 7, "g7:v:6162"},
      {{CheckpointStreamPhase::Revocations, "sa"}, 12, "g12:v:7361"},
      {{CheckpointStreamPhase::Blobs, ""}, 0, "g0:b:"},
      {{CheckpointStreamPhase::Done, std::nullopt}, std::numeric_limits<std::uint64_t>::max(),
       "g18446744073709551615:done"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_checkpoint_cursor(c.cursor, c.generation), c.text);
    auto parsed = parse_checkpoint_cursor(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->generation, c.generation);
    EXPECT_EQ(parsed->cursor, c.cursor) << c.text;
  }
  EXPECT_EQ(format_checkpoint_cursor({CheckpointStreamPhase::Done, "ignored"}, 7), "g7:done");
  for (std::string_view bad : {"", "g", "g:r", "7:r", "g7", "g7:", "g7:x", "g7:rr", "g7:r:6", "g7:r:6G", "g7:r:6A",
                               "g7:done:", "g-1:r", "g+1:r", "g18446744073709551616:r", "g7:r:ff", "g7:v:6162 "}) {
    EXPECT_FALSE(parse_checkpoint_cursor(bad).has_value()) << bad;
  }
}

TEST(CheckpointStreamDecoder, DecodesAcrossEveryChunkBoundary) {
  const auto contents = sample();
  const std::string stream = encode_checkpoint_contents(contents);
  const std::string digest = core::text::sha256_hex(stream);
  // Every split point, so every field (tag, lengths, key, value, blob size)
  // straddles a boundary somewhere; and byte by byte.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    auto decoded = decode_checkpoint_stream(std::vector<std::string>{stream.substr(0, cut), stream.substr(cut)});
    ASSERT_TRUE(decoded.has_value()) << cut;
    EXPECT_EQ(decoded->contents.rows, contents.rows);
    EXPECT_EQ(decoded->contents.revocations, contents.revocations);
    EXPECT_EQ(decoded->contents.blobs, contents.blobs);
    EXPECT_EQ(decoded->digest, digest);
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(decode_checkpoint_stream(bytes)->digest, digest);
}

TEST(CheckpointStreamDecoder, ReportsWhereTheStreamStopsBeingCanonical) {
  CheckpointContents one;
  one.rows = {{"k", "v"}};
  const std::string row = encode_checkpoint_contents(one);  // 19 bytes
  auto r = revocation('c');
  const std::string bad_revocation = "v" + le(r.key().size()) + r.key() + le(2) + "{}";
  struct Case {
    std::string name;
    std::string stream;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"truncated record", row + row.substr(0, 12), 19},
      {"only a tag", row + "r", 19},
      {"unknown tag before valid records", row + "A" + le(1) + "k" + le(1) + "v" + row, 19},
      {"key not UTF-8", row + "r" + le(1) + "\xff" + le(0), 19},
      {"revocation not a record", row + bad_revocation, 19},
      {"declared 2^63 key bytes", row + "r" + le(1ull << 63) + "kv", 19},
      {"declared 2^64-1 value bytes", row + "r" + le(1) + "k" + le(UINT64_MAX) + "v", 19},
      {"blob without its size", row + "b" + le(1) + "x" + "1234", 19},
  };
  for (const auto& c : cases) {
    auto decoded = decode_checkpoint_stream(std::vector<std::string>{c.stream});
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error(), c.offset) << c.name;
  }
  // A later record of the same key replaces the earlier one; blob pairs form a set.
  const std::string twice = row + "r" + le(1) + "k" + le(1) + "w" + "b" + le(1) + "x" + le(1) + "b" + le(1) + "x" +
                            le(1) + "b" + le(1) + "x" + le(2);
  auto decoded = decode_checkpoint_stream(std::vector<std::string>{twice});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->contents.rows.at("k"), "w");
  EXPECT_EQ(decoded->contents.blobs.size(), 2u);
}

}  // namespace
}  // namespace didiz::storage::meta
