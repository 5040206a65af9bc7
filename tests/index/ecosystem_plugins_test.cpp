#include "index/ecosystem_plugins.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <map>
#include <set>
#include <string>

namespace didiz::index {
namespace {

struct FixedChecker final : EcosystemMetadataChecker {
  core::Result<std::uint64_t> check_metadata(const storage::meta::MetaStore&, const storage::blob::BlobStorage&,
                                             std::span<const config::resolve::ResolvedIndex>,
                                             std::ostream&) const override {
    return 0;
  }
};

struct FixedReferences final : BlobReferenceService {
  core::Result<std::set<std::string>> scan_blob_references(const storage::meta::MetaStore&) const override {
    return std::set<std::string>{"a"};
  }
  core::Result<std::set<std::string>> blob_references_in_rows(
      const std::map<std::string, std::string>&) const override {
    return std::set<std::string>{"b"};
  }
};

TEST(EcosystemPlugins, RegisteredObjectsAreFoundByKindEcosystemAndInterface) {
  EcosystemServices services;
  auto first = std::make_shared<FixedChecker>();
  auto second = std::make_shared<FixedChecker>();
  auto references = std::make_shared<FixedReferences>();
  services.registrar.register_service(ServiceKind::kMetadataChecker, "pypi", first);
  services.registrar.register_service(ServiceKind::kMetadataChecker, "pypi", second);  // replaces
  services.registrar.register_service(ServiceKind::kBlobReferences, "pypi", references);

  auto checker = find_plugin<EcosystemMetadataChecker>(services.registrar, ServiceKind::kMetadataChecker, "pypi");
  ASSERT_EQ(checker, second);
  EXPECT_EQ(services.registrar.map(ServiceKind::kMetadataChecker).size(), 1u);

  // The blob-reference service is the storage layer's driver interface too,
  // so the backup's collection can use it as registered.
  auto driver = find_plugin<storage::meta::BlobReferenceDriver>(services.registrar, ServiceKind::kBlobReferences,
                                                                "pypi");
  ASSERT_NE(driver, nullptr);
  storage::meta::BlobReferenceDrivers drivers{{"pypi", driver}};
  EXPECT_EQ(drivers.at("pypi")->blob_references_in_rows({}).value(), std::set<std::string>{"b"});

  // Another ecosystem, another kind, or another interface finds nothing.
  EXPECT_EQ(find_plugin<EcosystemMetadataChecker>(services.registrar, ServiceKind::kMetadataChecker, "oci"), nullptr);
  EXPECT_EQ(find_plugin<EcosystemMetadataChecker>(services.registrar, ServiceKind::kMetadataRepair, "pypi"), nullptr);
  EXPECT_EQ(find_plugin<EcosystemMetadataRepair>(services.registrar, ServiceKind::kMetadataChecker, "pypi"), nullptr);
}

}  // namespace
}  // namespace didiz::index
