#include "storage/blob/stage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "blob_support.hpp"

namespace didiz::storage::blob {
namespace {

using test_support::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(StageWriter, NamesItsFileAndDigestsWhatItWrites) {
  TempDir dir;
  auto root = dir.path() / "blobs";  // created on demand
  auto registry = StagePathRegistry::create();
  auto w = StageWriter::create(root, registry);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  EXPECT_EQ(w->path().parent_path(), root);
  const std::string name = w->path().filename().string();
  ASSERT_TRUE(name.starts_with(".didiz-stage-")) << name;
  const std::string suffix = name.substr(std::string_view(".didiz-stage-").size());
  EXPECT_EQ(suffix.size(), 6u) << name;
  EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      << name;
  EXPECT_TRUE(registry->is_owned(w->path()));

  std::string big = test_support::pattern_bytes(2 * 1024 * 1024);
  ASSERT_TRUE(w->write_chunk("abc"));
  ASSERT_TRUE(w->write_chunk(big));
  auto path = w->path();
  auto done = StageWriter::finish(std::move(*w));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->size, 2'097'155u);
  EXPECT_EQ(done->digest, test_support::sha_hex("abc" + big));
  EXPECT_EQ(test_support::read_file(path), "abc" + big);
  EXPECT_TRUE(registry->is_owned(path));
  *done = FinishedStage{};  // dropping an uncommitted stage deletes it and unregisters
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(registry->is_owned(path));
}

TEST(StageWriter, EmptyStageAndAbandonedWriter) {
  TempDir dir;
  auto registry = StagePathRegistry::create();
  auto empty = StageWriter::finish(std::move(*StageWriter::create(dir.path(), registry)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->digest, kEmptySha);

  std::filesystem::path path;
  {
    auto w = StageWriter::create(dir.path(), registry);
    path = w->path();
    ASSERT_TRUE(w->write_chunk("partial"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(registry->is_owned(path));
}

TEST(StagePathRegistry, CountsRegistrationsComponentWise) {
  auto registry = StagePathRegistry::create();
  auto a = registry->register_path("/x/y/.didiz-stage-aaaaaa");
  {
    auto b = registry->register_path("/x//y/.didiz-stage-aaaaaa");
    EXPECT_TRUE(registry->is_owned("/x/y/.didiz-stage-aaaaaa"));
  }
  EXPECT_TRUE(registry->is_owned("/x/y//.didiz-stage-aaaaaa"));
  a.reset();
  EXPECT_FALSE(registry->is_owned("/x/y/.didiz-stage-aaaaaa"));
}

TEST(StageSweep, RemovesOnlyOldUnregisteredStages) {
  TempDir dir;
  auto root = dir.path();
  auto registry = StagePathRegistry::create();
  auto now = std::chrono::system_clock::now();
  struct Case {
    std::filesystem::path path;
    std::chrono::system_clock::duration age;  // negative: in the future
    bool registered;
    bool removed;
  };
  std::vector<Case> cases = {
      {root / ".didiz-stage-old001", 25h, false, true},
      {root / ".didiz-stage-young1", 23h, false, false},
      {root / ".didiz-stage-owned1", 48h, true, false},
      {root / ".didiz-stage-future", -2h, false, false},
      {root / "sha256/ab/cd/.didiz-stage-nested", 30h, false, true},
      {root / ".didiz-stage-old002.discard-7-3", 25h, false, true},
      {root / ".leases/.didiz-lease-abcdef", 100h, false, false},
      {root / "other-file", 100h, false, false},
  };
  std::vector<StagePathGuard> guards;
  for (const auto& c : cases) {
    test_support::write_file(c.path, "x");
    test_support::set_mtime(c.path, now - c.age);
    if (c.registered) guards.push_back(registry->register_path(c.path));
  }
  auto removed = sweep_abandoned_stages(root, *registry, now);
  ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
  EXPECT_EQ(*removed, 3u);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.path), !c.removed) << c.path;
}

TEST(StageSweep, AMissingRootIsEmpty) {
  TempDir dir;
  auto removed =
      sweep_abandoned_stages(dir.path() / "absent", *StagePathRegistry::create(), std::chrono::system_clock::now());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 0u);
}

}  // namespace
}  // namespace didiz::storage::blob
