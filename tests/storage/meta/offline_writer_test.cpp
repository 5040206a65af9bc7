#include "storage/meta/offline_writer.hpp"

#include <gtest/gtest.h>


#include "core/quote.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

// A command's outcome: its error, or the line it prints.
struct Run {
  core::Status status;
  std::string out;
};

Run outcome(core::Result<std::string> r) {
  if (!r) return {std::unexpected(r.error()), ""};
  return {{}, std::move(*r)};
}

Run claim(const std::filesystem::path& dir, std::optional<std::string> identity) {
  return outcome(claim_writer_offline(dir, identity, {}));
}

const std::vector<std::string> kMembers = {"a", "b", "c", "d"};

Run promote(const std::filesystem::path& dir, std::optional<std::string> identity, std::string replacement,
            std::optional<std::vector<std::string>> members = kMembers) {
  return outcome(promote_writer_offline(dir, identity, replacement, members, {}));
}

std::optional<std::string> stored_writer(const std::filesystem::path& dir) {
  return MetaStore::open_read_only(dir / kMetadataFileName).value().read_writer_identity().value();
}

TEST(WriterClaimCommand, SeedsAFreshDirectoryAndIsIdempotent) {
  TempDir tmp;
  auto dir = tmp.path() / "nested" / "data";
  for (int i = 0; i < 2; ++i) {
    auto r = claim(dir, "a");
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message();
    EXPECT_EQ(r.out, "writer\ta\n");
  }
  EXPECT_EQ(stored_writer(dir), "a");
}

TEST(WriterClaimCommand, RefusalsAndTheirReports) {
  TempDir tmp;
  auto dir = tmp.path() / "data";
  auto unconfigured = claim(dir, std::nullopt);
  EXPECT_EQ(core::render_error_report(unconfigured.status.error()),
            "Error: writer identity is not configured; set `writer_identity` to the writer this replica follows\n");
  EXPECT_FALSE(std::filesystem::exists(dir)) << "nothing is created without an identity";

  ASSERT_TRUE(claim(dir, "a").status.has_value());
  auto other = claim(dir, "b");
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(core::render_error_report(other.status.error()),
            "Error: claim writer identity \"b\"\n\nCaused by:\n"
            "    metadata store is claimed by writer \"a\"; refusing \"b\"\n");
  EXPECT_EQ(claim(dir, "").status.error().chain(),
            (std::vector<std::string>{"claim writer identity \"\"", "writer identity cannot be empty"}));
  EXPECT_EQ(stored_writer(dir), "a");
}

TEST(WriterClaimCommand, ARunningWriterKeepsTheCommandOut) {
  TempDir tmp;
  auto server = MetaStore::open(tmp.path() / kMetadataFileName).value();
  auto r = claim(tmp.path(), "a");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message(), "open metadata store " + (tmp.path() / kMetadataFileName).string());
  EXPECT_TRUE(r.status.error().chain_has_kind("meta.database.locked"));
}

TEST(WriterPromoteCommand, Cases) {
  TempDir tmp;
  auto dir = tmp.path();
  auto db = (dir / kMetadataFileName).string();
  auto missing = promote(dir, "a", "b");
  EXPECT_EQ(missing.status.error().message(), "open metadata store " + db);
  EXPECT_FALSE(std::filesystem::exists(db)) << "promote never creates the store";

  { MetaStore::open(db).value(); }
  struct Case {
    std::optional<std::string> configured;
    std::string replacement;
    std::vector<std::string> chain;  // empty: succeeds
    std::string out;
  } cases[] = {
      {std::nullopt, "b", {"writer identity is not configured; set `writer_identity` to the active writer"}, ""},
      {"a", "b", {"promote writer from \"a\" to \"b\"", "metadata store writer is None; expected \"a\""}, ""},
      {"a", "", {"promote writer from \"a\" to \"\"", "writer \"\" is not a configured availability member"}, ""},
  };
  for (const auto& c : cases) {
    auto r = promote(dir, c.configured, c.replacement);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().chain(), c.chain);
    EXPECT_EQ(r.out, "");
  }
  ASSERT_TRUE(claim(dir, "c").status.has_value());
  EXPECT_EQ(promote(dir, "a", "b").status.error().chain().back(),
            "metadata store writer is Some(\"c\"); expected \"a\"");
  auto same = promote(dir, "c", "c");
  ASSERT_TRUE(same.status.has_value());
  EXPECT_EQ(same.out, "writer\tc\tc\n");
  auto moved = promote(dir, "c", "d");
  ASSERT_TRUE(moved.status.has_value());
  EXPECT_EQ(moved.out, "writer\tc\td\n");
  EXPECT_EQ(stored_writer(dir), "d");
  EXPECT_EQ(claim(dir, "c").status.error().chain().back(), "metadata store is claimed by writer \"d\"; refusing \"c\"");
}

TEST(WriterPromoteCommand, OnlyAConfiguredNodeCanBecomeTheWriter) {
  TempDir tmp;
  auto dir = tmp.path();
  ASSERT_TRUE(claim(dir, "a").status.has_value());
  struct Case {
    std::string replacement;
    std::optional<std::vector<std::string>> members;
    std::string refusal;  // empty: promoted
  } cases[] = {
      {"bb", kMembers, "writer \"bb\" is not a configured availability member"},
      {"B", kMembers, "writer \"B\" is not a configured availability member"},
      {"b", std::nullopt,
       "writer \"b\" is not the configured writer identity; without availability members only the configured "
       "identity can be promoted"},
      {"a", std::nullopt, ""},
      {"b", kMembers, ""},
  };
  std::string active = "a";
  for (const auto& c : cases) {
    auto r = promote(dir, active, c.replacement, c.members);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.status.has_value()) << c.replacement << ": " << r.status.error().message();
      active = c.replacement;
    } else {
      ASSERT_FALSE(r.status.has_value()) << c.replacement;
      EXPECT_EQ(r.status.error().chain(),
                (std::vector<std::string>{"promote writer from \"" + active + "\" to \"" + c.replacement + "\"",
                                          c.refusal}));
    }
    EXPECT_EQ(stored_writer(dir), active) << c.replacement;
  }
}

TEST(WriterCommands, IdentitiesWithControlCharactersAreRefusedBeforeTheStoreOpens) {
  TempDir tmp;
  auto dir = tmp.path() / "data";
  for (std::string bad : {std::string("a\tb"), std::string("a\nb"), std::string("a\x7f"), std::string("a\xc2\x85"),
                          std::string("a\xff")}) {
    auto claimed = claim(dir, bad);
    ASSERT_FALSE(claimed.status.has_value()) << core::debug_quote(bad);
    EXPECT_TRUE(claimed.status.error().chain_has_kind("meta.writer.control_character"));
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
  ASSERT_TRUE(claim(dir, "a").status.has_value());
  // A member list that holds the bad name does not let it through either.
  auto promoted = promote(dir, "a", "b\nwriter\tevil", std::vector<std::string>{"b\nwriter\tevil"});
  ASSERT_FALSE(promoted.status.has_value());
  EXPECT_EQ(promoted.status.error().chain().back(),
            "writer identity \"b\\nwriter\\tevil\" contains a control character");
  EXPECT_EQ(stored_writer(dir), "a");
  // Other Unicode is fine.
  ASSERT_TRUE(promote(dir, "a", "n\xc5\x93ud-\xe2\x82\xac", std::vector<std::string>{"n\xc5\x93ud-\xe2\x82\xac"})
                  .status.has_value());
}

}  // namespace
}  // namespace didiz::storage::meta
