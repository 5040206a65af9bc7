#include "ecosystem/pypi/store/overrides.hpp"

#include <gtest/gtest.h>

#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::DriverJournal;
using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaErrorKind;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::table_rows;
using storage::meta::test_support::TempDir;

const std::string kKey = file_override_key("main", "demo", "demo-1.0.tar.gz");

// Applies one action in its own commit; the label, or the store's error.
storage::meta::MetaResult<std::optional<std::string>> apply(const MetaStore& store, const FileOverrideAction& a) {
  auto r = storage::meta::commit_driver_transaction<std::optional<std::string>, MetaError>(
      store,
      [&](DriverTransaction& txn) -> std::expected<std::pair<std::optional<std::string>, DriverJournal>, MetaError> {
        auto label = apply_file_override_action(txn, kKey, a);
        if (!label) return std::unexpected(label.error());
        return std::pair{*label, DriverJournal(std::vector<std::string>{})};
      });
  if (!r) return std::unexpected(std::visit([](auto& e) { return MetaError(e); }, r.error()));
  return *r;
}

std::vector<std::pair<std::string, std::string>> rows(const MetaStore& store) {
  return table_rows(store, storage::meta::tables::kDriverKv);
}

TEST(FileOverride, EncodeAndDecodeTable) {
  EXPECT_EQ((FileOverride{true, YankState::not_yanked()}).encode(), R"({"hidden":true,"yanked":false})");
  EXPECT_EQ((FileOverride{false, YankState::with_reason("")}).encode(), R"({"hidden":false,"yanked":""})");
  struct Case {
    const char* text;
    std::optional<FileOverride> value;
    MetaErrorKind kind = MetaErrorKind::DriverRecordMalformed;
    const char* names = "";  // the unknown member named by a schema error
  };
  const Case cases[] = {
      {R"({"yanked":false,"hidden":true})", FileOverride{true, YankState::not_yanked()}},
      {R"([true,"broken"])", FileOverride{true, YankState::with_reason("broken")}},
      {R"({"hidden":false,"yanked":""})", FileOverride{false, YankState::with_reason("")}},
      {R"({"hidden":true})", std::nullopt},
      {R"({"hidden":true,"yanked":false,"note":"x"})", std::nullopt, MetaErrorKind::DriverRecordSchema, "note"},
      {R"({"hidden":true,"hidden":true,"yanked":false})", std::nullopt},
      {R"({"yanked":true,"extra":1,"hidden":3})", std::nullopt, MetaErrorKind::DriverRecordSchema, "extra"},
      {R"({"hidden":"yes","yanked":false})", std::nullopt},
      {R"({"hidden":false,"yanked":null})", std::nullopt},
      {R"({"hidden":false,"yanked":false} x)", std::nullopt},
      {R"({"zeta":1,"alpha":2})", std::nullopt, MetaErrorKind::DriverRecordSchema, "alpha"},
  };
  for (const auto& c : cases) {
    auto got = decode_file_override(kKey, c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, *c.value);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), c.kind) << c.text << ": " << got.error().text();
    if (c.kind == MetaErrorKind::DriverRecordSchema) {
      EXPECT_EQ(got.error().text(), "driver record \"pypi\\0o\\0main/demo/demo-1.0.tar.gz\" carries unknown field \"" +
                                        std::string(c.names) + "\" and needs a newer didiz");
    } else {
      EXPECT_EQ(got.error().text(), "driver record \"pypi\\0o\\0main/demo/demo-1.0.tar.gz\" does not decode");
      EXPECT_TRUE(got.error().cause().has_value());
    }
  }
  // The missing member is named in the cause.
  EXPECT_NE(decode_file_override(kKey, R"({"hidden":true})").error().cause()->find("missing field `yanked`"),
            std::string::npos);
}

TEST(FileOverride, WriterOnARealStore) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_EQ(*apply(store, SetHidden{true}), "hide");
  EXPECT_EQ(rows(store),
            (std::vector<std::pair<std::string, std::string>>{{kKey, R"({"hidden":true,"yanked":false})"}}));
  // A second identical change gives no label and writes nothing.
  EXPECT_EQ(*apply(store, SetHidden{true}), std::nullopt);
  // Un-yanking a hidden file that was never yanked: no change; yanking keeps the row.
  EXPECT_EQ(*apply(store, SetYanked{YankState::not_yanked()}), std::nullopt);
  EXPECT_EQ(*apply(store, SetYanked{YankState::with_reason("bad")}), "yank");
  EXPECT_EQ(*apply(store, SetYanked{YankState::with_reason("bad")}), std::nullopt);
  EXPECT_EQ(*apply(store, SetYanked{YankState::with_reason("worse")}), "yank");
  EXPECT_EQ(*apply(store, SetYanked{YankState::not_yanked()}), "unyank");
  EXPECT_EQ(rows(store),
            (std::vector<std::pair<std::string, std::string>>{{kKey, R"({"hidden":true,"yanked":false})"}}));
  // Un-hiding leaves the default override, which is never stored.
  EXPECT_EQ(*apply(store, SetHidden{false}), "restore");
  EXPECT_TRUE(rows(store).empty());
  EXPECT_EQ(*apply(store, SetHidden{false}), std::nullopt);
}

TEST(FileOverride, WriterRefusesABadRow) {
  TempDir dir;
  auto store = open_store(dir);
  for (const auto& [value, kind] :
       {std::pair{std::string("{\"hidden\":true,\"yanked\":false,\"note\":1}"), MetaErrorKind::DriverRecordSchema},
        std::pair{std::string("\xff\xfe"), MetaErrorKind::DriverRecordUtf8}}) {
    auto seeded = storage::meta::commit_driver_transaction<int, MetaError>(
        store, [&](DriverTransaction& txn) -> std::expected<std::pair<int, DriverJournal>, MetaError> {
          EXPECT_TRUE(txn.put(kKey, value).has_value());
          return std::pair{0, DriverJournal(std::vector<std::string>{})};
        });
    ASSERT_TRUE(seeded.has_value());
    auto r = apply(store, SetHidden{false});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), kind) << r.error().text();
    EXPECT_EQ(rows(store).at(0).second, value);
  }
}

}  // namespace
}  // namespace didiz::pypi
