#include "storage/blob/file_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace didiz::storage::blob {
namespace {

using test_support::TempDir;

// The walk's files relative to `root`, sorted; fails the test on an error.
std::vector<std::string> walked(const std::filesystem::path& root) {
  std::vector<std::string> out;
  BlobFileWalk walk(root);
  for (;;) {
    auto entry = walk.next();
    EXPECT_TRUE(entry.has_value()) << entry.error().to_string();
    if (!entry || !*entry) break;
    EXPECT_TRUE(S_ISREG((*entry)->st.st_mode));
    out.push_back(std::filesystem::relative((*entry)->path, root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BlobFileWalk, VisitsNestedFilesAndSkipsStagesAndLinks) {
  TempDir dir;
  const auto root = dir.path();
  dir.write("sha256/ab/cd/abcd1", "1");
  dir.write("sha256/ab/cd/abcd2", "22");
  dir.write("sha256/ef/ef01", "3");
  dir.write("sha256/ab/.didiz-stage-7", "in progress");
  dir.write("outside/secret", "never");
  dir.write("leases/x", "not a blob");
  std::filesystem::create_symlink(root / "outside/secret", root / "sha256/ab/linked-file");
  std::filesystem::create_directory_symlink(root / "outside", root / "sha256/linked-dir");
  EXPECT_EQ(walked(root), (std::vector<std::string>{"sha256/ab/cd/abcd1", "sha256/ab/cd/abcd2", "sha256/ef/ef01"}));
}

TEST(BlobFileWalk, NoShaDirectoryOrAFileInItsPlaceHasNoFiles) {
  TempDir dir;
  EXPECT_TRUE(walked(dir.path()).empty());
  dir.write("sha256", "a file, not a directory");
  EXPECT_TRUE(walked(dir.path()).empty());
}

}  // namespace
}  // namespace didiz::storage::blob
