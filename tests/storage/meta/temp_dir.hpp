#pragma once
// A fresh directory under the system's temporary directory, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace didiz::storage::meta::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-meta-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "didiz.db"; }

 private:
  std::filesystem::path path_;
};

}  // namespace didiz::storage::meta::testing
