#include "ecosystem/pypi/store/import_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// A per-file import that reports every file as skipped and fails on "bad".
core::Status skip_all(const fs::path& file, std::ostream& out, ImportCounters& counters) {
  if (file.filename() == "bad") return std::unexpected(core::Error("cannot read bad"));
  out << "skipped\t" << file.filename().string() << "\t\t\tunsupported file type\n";
  ++counters.skipped;
  return {};
}

TEST(ImportReport, FrameAndWalkOrder) {
  storage::meta::test_support::TempDir dir;
  const fs::path root = dir.path() / "in";
  fs::create_directories(root);
  std::ostringstream empty;
  ASSERT_TRUE(write_import_report(root, empty, skip_all).has_value());
  EXPECT_EQ(empty.str(), "status\tfilename\tproject\tversion\treason\nsummary\t\t\t\timported=0 skipped=0 rejected=0\n");

  touch(root / "b.txt");
  touch(root / "a" / "z.txt");
  touch(root / "B.txt");
  fs::create_symlink(root / "b.txt", root / "c-link");
  std::ostringstream out;
  ASSERT_TRUE(write_import_report(root, out, skip_all).has_value());
  EXPECT_EQ(out.str(),
            "status\tfilename\tproject\tversion\treason\n"
            "skipped\tB.txt\t\t\tunsupported file type\n"
            "skipped\tz.txt\t\t\tunsupported file type\n"
            "skipped\tb.txt\t\t\tunsupported file type\n"
            "summary\t\t\t\timported=0 skipped=3 rejected=0\n");

  // A failure mid-walk keeps the rows so far and writes no summary.
  touch(root / "b2" / "bad");
  std::ostringstream failed;
  auto r = write_import_report(root, failed, skip_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot read bad");
  EXPECT_EQ(failed.str().find("summary"), std::string::npos);
  EXPECT_NE(failed.str().find("skipped\tb.txt"), std::string::npos);
}

}  // namespace
}  // namespace didiz::pypi
