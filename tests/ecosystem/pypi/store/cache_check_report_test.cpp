// The cache check report of a node with the Python index installed: its
// registered metadata checker runs as the report's maintenance driver.

#include <gtest/gtest.h>

#include "driver/cache/blob_check_report.hpp"
#include "driver/cache/metadata_check_driver.hpp"
#include "ecosystem/pypi/store/maintenance_fixture.hpp"
#include "ecosystem/pypi/store/plugins/maintenance_plugins.hpp"
#include "index/service_registration.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/records/repository.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace test_support;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

TEST(PypiCacheCheckReport, TheCheckersLinesComeBetweenTheMissingCheckersAndTheBlobs) {
  TempDir dir;
  MetaStore store = open_store(dir);
  const auto blobs = storage::blob::BlobStorage::filesystem(dir.path(), nullptr);
  const std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("mirror"), hosted_index("h")};
  for (const char* ecosystem : {"pypi", "oci"}) {
    storage::meta::NewRepository repo{std::string("r-") + ecosystem, "Display", ecosystem,
                                      core::codec::Value::object()};
    ASSERT_TRUE(storage::meta::create_repository(store, repo, "usr_1", 1));
  }
  const auto activated = index::test_support::activate_with_service(
      index::ServiceKind::kMetadataChecker, {{"pypi", std::make_shared<PypiMetadataChecker>()}});
  const auto drivers = driver::cache::metadata_check_drivers(activated, indexes);

  driver::cache::StringReportSink clean;
  ASSERT_TRUE(driver::cache::blob_check_report(drivers, store, blobs.backend(), activated, clean));
  EXPECT_EQ(clean.text(), "metadata\toci\tmissing checker\nproblems\t1\n");

  // A damaged project row, and a stored cached page under the configured proxy index.
  put_rows(store, {{"pypi\0p\0mirror/"s, "X"}, {"pypi\0i\0mirror/good"s, good_page()}});
  store_blob(blobs, "content");  // a sound blob adds no line
  driver::cache::StringReportSink sink;
  ASSERT_TRUE(driver::cache::blob_check_report(drivers, store, blobs.backend(), activated, sink));
  EXPECT_EQ(sink.text(),
            "metadata\toci\tmissing checker\n"
            "metadata\tpypi\tproject\tmirror/\tinvalid record\n"
            "problems\t2\n");
}

}  // namespace
}  // namespace didiz::pypi
