#pragma once
// Rows and configuration shared by the tests of the Python index's check,
// repair and blob-reference scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi::test_support {

using namespace std::string_literals;

inline const std::string kHexA(64, 'a');
inline const std::string kHexB(64, 'b');
inline const std::string kHexC(64, 'c');

inline config::resolve::ResolvedIndex proxy_index(std::string name) {
  config::resolve::ResolvedIndex index;
  index.name = std::move(name);
  index.route = index.name;
  index.ecosystem = "pypi";
  index.kind = config::resolve::UpstreamBackedIndex{};
  return index;
}
inline config::resolve::ResolvedIndex hosted_index(std::string name) {
  auto index = proxy_index(std::move(name));
  index.kind = config::resolve::HostedIndex{};
  return index;
}
inline config::resolve::ResolvedIndex virtual_index(std::string name) {
  auto index = proxy_index(std::move(name));
  index.kind = config::resolve::VirtualIndex{};
  return index;
}

inline void put_rows(const storage::meta::MetaStore& store, std::vector<std::pair<std::string, std::string>> rows) {
  storage::meta::DriverBatch batch;
  batch.puts = std::move(rows);
  ASSERT_TRUE(store.apply_driver_batch(batch).has_value());
}

// A stored page whose body is a project detail document.
inline std::string good_page() {
  CachedIndex page;
  page.header.fetched_at_unix = 1;
  page.body = R"({"meta":{"api-version":"1.0"},"name":"p","files":[]})";
  return page.encode();
}

// An upload record naming the file digest and, when given, a metadata digest.
inline std::string upload_value(const std::string& file_sha256, std::optional<std::string> metadata_sha256 = {}) {
  std::string out = R"({"version":"1.0","file":{"filename":"p-1.0.tar.gz","url":"u","hashes":{"sha256":")" +
                    file_sha256 + R"("},"size":3,"yanked":false,"core-metadata":)";
  out += metadata_sha256 ? R"({"sha256":")" + *metadata_sha256 + R"("})" : "false"s;
  return out + "}}";
}

// Stores `content` as a blob through the blocking API; its digest.
inline std::string store_blob(const storage::blob::BlobStorage& blobs, const std::string& content) {
  std::size_t at = 0;
  auto staged = blobs.stage_reader_blocking([&](std::span<char> buf) -> storage::blob::BlobResult<std::size_t> {
    const std::size_t n = std::min(buf.size(), content.size() - at);
    std::copy_n(content.data() + at, n, buf.data());
    at += n;
    return n;
  });
  EXPECT_TRUE(staged.has_value());
  return blobs.commit_blocking(std::move(*staged)).value().digest;
}

}  // namespace didiz::pypi::test_support
