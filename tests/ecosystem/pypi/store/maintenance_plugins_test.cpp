#include "ecosystem/pypi/store/plugins/maintenance_plugins.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/store/maintenance_fixture.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace test_support;
using index::ServiceKind;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

TEST(MaintenancePlugins, RegisteredUnderTheirKindsTheyAnswerThroughTheInterfaces) {
  index::EcosystemServices services;
  auto& r = services.registrar;
  r.register_service(ServiceKind::kBlobReferences, "pypi", std::make_shared<PypiBlobReferenceDriver>());
  r.register_service(ServiceKind::kMetadataChecker, "pypi", std::make_shared<PypiMetadataChecker>());
  r.register_service(ServiceKind::kMetadataRepair, "pypi", std::make_shared<PypiMetadataRepair>());
  r.register_service(ServiceKind::kCacheMaintenance, "pypi", std::make_shared<PypiCacheMaintenance>());
  r.register_service(ServiceKind::kCacheInspection, "pypi", std::make_shared<PypiCacheInspection>());

  TempDir dir;
  MetaStore store = open_store(dir);
  put_rows(store, {{"pypi\0i\0mirror/foo-bar"s, good_page()},
                   {"pypi\0p\0mirror/foo-bar"s, "Foo.Bar"},
                   {"pypi\0k\0mirror"s, "1\n0"}});

  auto maintenance = index::find_plugin<index::EcosystemCacheMaintenance>(r, ServiceKind::kCacheMaintenance, "pypi");
  ASSERT_NE(maintenance, nullptr);
  // The operator commands reach the purge through the registry's capability type.
  const index::CacheMaintenance& purge = *maintenance;
  auto preview = purge.purge_resource(store, "mirror", "Foo.Bar", false);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->resource, "foo-bar");
  const std::vector<std::pair<std::string, std::uint64_t>> counters{
      {"index_pages", 1}, {"project_records", 1}, {"file_url_records", 0}, {"metadata_records", 0}};
  EXPECT_EQ(preview->counters, counters);

  const std::vector<std::string> names{"mirror"};
  auto listed = maintenance->scan_cached_index_pages(store, names);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].index, "mirror");
  EXPECT_EQ((*listed)[0].resource, "foo-bar");

  auto inspection = index::find_plugin<index::EcosystemCacheInspection>(r, ServiceKind::kCacheInspection, "pypi");
  ASSERT_NE(inspection, nullptr);
  EXPECT_EQ(inspection->scan_cached_index_pages(store, names).value(), *listed);
  auto counts = inspection->count_family_rows(store);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->size(), 9u);
  EXPECT_EQ(*counts, maintenance->count_family_rows(store).value());

  auto references = index::find_plugin<storage::meta::BlobReferenceDriver>(r, ServiceKind::kBlobReferences, "pypi");
  ASSERT_NE(references, nullptr);
  EXPECT_TRUE(references->scan_blob_references(store).value().empty());
}

}  // namespace
}  // namespace didiz::pypi
