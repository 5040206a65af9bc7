#include "ecosystem/pypi/store/journal_entry.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

namespace codec = core::codec;

TEST(JournalEntry, WrittenBytes) {
  EXPECT_EQ(write_journal_entry("add-file", "demo", "1.0", "demo-1.0-py3-none-any.whl", "py3", 1700000000),
            R"({"pypi-op":"journal-entry","serial":0,"submitted_at_unix":1700000000,"action":"add-file",)"
            R"("project":"demo","version":"1.0","filename":"demo-1.0-py3-none-any.whl","python":"py3"})");
  EXPECT_EQ(write_journal_entry("new-release", "", "2.0", std::nullopt, std::nullopt, -5),
            R"({"pypi-op":"journal-entry","serial":0,"submitted_at_unix":-5,"action":"new-release",)"
            R"("project":"","version":"2.0","filename":null,"python":null})");
  EXPECT_EQ(write_journal_entry("hide", "q\"\\\x01\n/\x7f", std::nullopt, "f", std::nullopt, 0),
            "{\"pypi-op\":\"journal-entry\",\"serial\":0,\"submitted_at_unix\":0,\"action\":\"hide\","
            "\"project\":\"q\\\"\\\\\\u0001\\n/\x7f\",\"version\":null,\"filename\":\"f\",\"python\":null}");
}

TEST(JournalEntry, RoundTripsThroughTheJournalReader) {
  const std::string project = "we\"ird\\\tname";
  auto bytes = write_journal_entry("withdraw", project, "1.0", "a.whl", std::nullopt, -1700000000);
  auto entry = read_journal_record(bytes, 42);
  ASSERT_TRUE(entry.has_value()) << entry.error().display();
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ(**entry, (JournalEntry{42, -1700000000, "withdraw", project, "1.0", "a.whl", std::nullopt}));
  // Other operation records are passed over.
  auto other = read_journal_record(R"({"op":"x"})", 7);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
}

TEST(JournalEntry, ReaderTable) {
  struct Case {
    const char* json;
    std::optional<JournalEntry> entry;
    const char* message = "";
  };
  const Case cases[] = {
      {R"({"serial":3,"action":"a","project":"p"})", JournalEntry{3, 0, "a", "p", {}, {}, {}}},
      {R"({"project":"p"})", std::nullopt, "missing field `serial`"},
      {R"({"serial":1,"project":"p"})", std::nullopt, "missing field `action`"},
      {R"({"serial":1,"action":"a","project":"p","version":1})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"({"serial":-1,"action":"a","project":"p"})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"serial":1.5,"action":"a","project":"p"})", std::nullopt,
       "invalid type: floating point `1.5`, expected u64"},
      {R"([9,5,"a","p",null,"f"])", JournalEntry{9, 5, "a", "p", {}, "f", {}}},
      {R"([9,5,"a","p","1","f","py3"])", JournalEntry{9, 5, "a", "p", "1", "f", "py3"}},
      // A parsed object holds a repeated key once, with its last value.
      {R"({"serial":1,"serial":2,"action":"a","project":"p"})", JournalEntry{2, 0, "a", "p", {}, {}, {}}},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct JournalEntry"},
  };
  for (const auto& c : cases) {
    auto value = codec::read_json<codec::Value>(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    auto got = read_journal_entry(*value);
    if (c.entry) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().display();
      EXPECT_EQ(*got, *c.entry) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().message, c.message) << c.json;
    }
  }
  // Arrays that are too short name the missing position; too long ones their length.
  const std::pair<const char*, const char*> lengths[] = {
      {R"([1])", "invalid length 2, expected struct JournalEntry with 7 elements"},
      {R"([1,2,"a"])", "invalid length 3, expected struct JournalEntry with 7 elements"},
      {R"([1,2,"a","p",null,null,null,8])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [bad, message] : lengths) {
    auto got = read_journal_entry(*codec::read_json<codec::Value>(bad));
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message, message) << bad;
  }
}

TEST(JournalEntry, VersionOfALifecycleEntry) {
  EXPECT_EQ(journal_entry_version("demo-1.0.tar.gz", R"({"version":"2.0","file":{}})"), "2.0");
  EXPECT_EQ(journal_entry_version("demo-1.0.tar.gz", R"({"version":null})"), "1.0");
  EXPECT_EQ(journal_entry_version("demo-1.0-py3-none-any.whl", "not json"), "1.0");
  EXPECT_EQ(journal_entry_version("README", "[]"), std::nullopt);
  EXPECT_EQ(file_action_journal_entry(false, "delete-file", "demo", "demo-1.0.tar.gz", "{}", 1),
            std::vector<std::string>{});
  EXPECT_EQ(file_action_journal_entry_by_name(true, "yank", "demo", "demo-3.1.tar.gz", 1),
            std::vector<std::string>{write_journal_entry("yank", "demo", "3.1", "demo-3.1.tar.gz", std::nullopt, 1)});
}

}  // namespace
}  // namespace didiz::pypi
