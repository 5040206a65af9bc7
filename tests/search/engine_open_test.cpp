#include "search/engine_open.hpp"

#include <gtest/gtest.h>
#include <xapian.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/temp_dir.hpp"

namespace didiz::search {
namespace {

namespace fs = std::filesystem;

class SearchOpen : public ::testing::Test {
 protected:
  test_support::TempDir scratch;
  fs::path dir = scratch.path() / "data" / "search-v1";
  fs::path marker = scratch.path() / "data" / "search-v1.rebuilding";

  // Opens, adds one document and closes again.
  void index_one_document() {
    auto engine = SearchEngine::open(dir);
    ASSERT_TRUE(engine) << engine.error().message();
    Xapian::Document doc;
    doc.add_term("Kdemo");
    engine->index().add_document(doc);
    engine->index().commit();
  }
};

TEST_F(SearchOpen, SchemaHasTwelveFieldsAndTheMarkerSitsBesideTheDirectory) {
  std::set<std::string_view> names;
  for (const auto& f : search_schema()) names.insert(f.name);
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(search_schema()[0].name, "key");
  EXPECT_EQ(search_schema()[11].name, "verify");
  EXPECT_EQ(rebuild_marker_path(dir), marker);
  EXPECT_EQ(rebuild_marker_path(scratch.path() / "search-v1/"), scratch.path() / "search-v1.rebuilding");
}

TEST_F(SearchOpen, FreshDirectoryThenReopenKeepsTheIndex) {
  index_one_document();
  auto engine = SearchEngine::open(dir);
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_EQ(engine->opened(), SearchEngine::Opened::kAsIs);
  EXPECT_EQ(engine->reader().get_doccount(), 1u);
  EXPECT_EQ(engine->index().get_metadata("didiz.schema"), search_schema_tag());
}

TEST_F(SearchOpen, InterruptedRebuildIsDiscardedAndTheMarkerRemoved) {
  index_one_document();
  std::ofstream(marker) << "";
  auto engine = SearchEngine::open(dir);
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_EQ(engine->opened(), SearchEngine::Opened::kDiscardedInterruptedRebuild);
  EXPECT_EQ(engine->reader().get_doccount(), 0u);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SearchOpen, MarkerWithoutDirectoryGivesAnEmptyIndex) {
  fs::create_directories(marker.parent_path());
  std::ofstream(marker) << "";
  auto engine = SearchEngine::open(dir);
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_EQ(engine->opened(), SearchEngine::Opened::kDiscardedInterruptedRebuild);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SearchOpen, ChangedSchemaTagRecreatesTheIndexEmpty) {
  index_one_document();
  {
    Xapian::WritableDatabase db(dir.string(), Xapian::DB_OPEN);
    db.set_metadata("didiz.schema", "v0;key:xs-");
    db.commit();
  }
  auto engine = SearchEngine::open(dir);
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_EQ(engine->opened(), SearchEngine::Opened::kRecreatedForSchema);
  EXPECT_EQ(engine->reader().get_doccount(), 0u);
  EXPECT_EQ(engine->index().get_metadata("didiz.schema"), search_schema_tag());
}

TEST_F(SearchOpen, UnreadableIndexFailsWithoutBeingRecreated) {
  index_one_document();
  std::ofstream(dir / "iamglass", std::ios::trunc) << "not an index version file";
  auto engine = SearchEngine::open(dir);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().kind(), SearchError::Kind::kLibrary);
  std::ifstream kept(dir / "iamglass");
  std::string first_line;
  std::getline(kept, first_line);
  EXPECT_EQ(first_line, "not an index version file");

  // A directory path that is a file cannot be created.
  std::ofstream(scratch.path() / "plain") << "x";
  auto blocked = SearchEngine::open(scratch.path() / "plain" / "search-v1");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), SearchError::Kind::kIo);
}

}  // namespace
}  // namespace didiz::search
