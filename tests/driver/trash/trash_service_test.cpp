#include "driver/trash/trash_service.hpp"

#include <gtest/gtest.h>

#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::trash {
namespace {

class ListScanner : public TrashScanner {
 public:
  DriverResult<std::vector<TrashRecord>> scan(const storage::meta::MetaStore&,
                                              const std::vector<std::string>& repos) const override {
    if (fail) return std::unexpected(DriverError::ecosystem("scan broke"));
    std::vector<TrashRecord> out;
    for (const auto& r : records)
      if (std::find(repos.begin(), repos.end(), r.repository) != repos.end()) out.push_back(r);
    return out;
  }
  std::vector<TrashRecord> records;
  bool fail = false;
};

class TrashServiceTest : public ::testing::Test {
 protected:
  TrashServiceTest()
      : store_(*storage::meta::MetaStore::open(dir_.db())), scanner_(std::make_shared<ListScanner>()) {}
  TrashInspectionService service() {
    return TrashInspectionService(store_, {{"py", "pypi"}, {"oci", "oci"}}, {{"pypi", scanner_}},
                                  [] { return std::int64_t{10'000'000}; });
  }
  static TrashRecord record(std::int64_t deleted, std::string resource, bool retained = true) {
    TrashRecord r;
    r.ecosystem = "pypi";
    r.repository = "py";
    r.resource = std::move(resource);
    r.deleted_at_unix = deleted;
    r.content_retained = retained;
    return r;
  }
  storage::meta::test_support::TempDir dir_;
  storage::meta::MetaStore store_;
  std::shared_ptr<ListScanner> scanner_;
};

TEST_F(TrashServiceTest, PagesNewestFirstWithACursor) {
  for (int i = 0; i < 101; ++i) scanner_->records.push_back(record(9'000'000 + i, "r" + std::to_string(i)));
  auto s = service();
  auto first = s.list({.limit = 100});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->records.size(), 100u);
  EXPECT_EQ(first->records.front().record.resource, "r100");  // newest first
  ASSERT_TRUE(first->next_cursor);
  auto second = s.list({.cursor = first->next_cursor, .limit = 100});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->records.size(), 1u);
  EXPECT_EQ(second->records[0].record.resource, "r0");
  EXPECT_FALSE(second->next_cursor);

  for (std::size_t bad : {std::size_t{0}, std::size_t{101}})
    EXPECT_EQ(s.list({.limit = bad}).error().kind, TrashQueryError::Kind::InvalidLimit);
  EXPECT_EQ(s.list({.cursor = std::string(1025, 'c'), .limit = 5}).error().kind, TrashQueryError::Kind::InvalidCursor);
  EXPECT_EQ(s.list({.repository = std::string(513, 'r'), .limit = 5}).error().kind,
            TrashQueryError::Kind::RepositoryFilterTooLong);
}

TEST_F(TrashServiceTest, DerivesRecoveryStateAndLooksUpExactly) {
  scanner_->records = {record(10'000'000 - 2'592'000, "old"), record(9'999'999, "gone", false),
                       record(9'999'999, "fresh")};
  auto s = service();
  auto restorable = s.list({.state = TrashState::kRestorable, .limit = 10});
  ASSERT_TRUE(restorable);
  ASSERT_EQ(restorable->records.size(), 1u);
  EXPECT_EQ(restorable->records[0].record.resource, "fresh");
  EXPECT_EQ(restorable->records[0].deadline_unix, 9'999'999 + 2'592'000);

  auto found = s.lookup({"pypi", "py", "old", std::nullopt, std::nullopt});
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE((*found)->restorable);
  EXPECT_FALSE(*s.lookup({"pypi", "py", "old", std::string("a.whl"), std::nullopt}));
  scanner_->fail = true;
  EXPECT_EQ(s.list({.limit = 10}).error().scan, "scan broke");
  auto unread = s.lookup({"pypi", "py", "old", std::nullopt, std::nullopt});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "scan broke");
}

}  // namespace
}  // namespace didiz::driver::trash
