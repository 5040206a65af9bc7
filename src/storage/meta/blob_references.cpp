#include "storage/meta/blob_references.hpp"

#include "core/try.hpp"
#include "storage/meta/records/repository.hpp"

namespace didiz::storage::meta {

MissingReferenceDriversError MissingReferenceDriversError::store(MetaError error) {
  MissingReferenceDriversError e;
  e.kind_ = Kind::Store;
  e.store_ = std::move(error);
  return e;
}

MissingReferenceDriversError MissingReferenceDriversError::missing_drivers(std::set<std::string> ecosystems) {
  MissingReferenceDriversError e;
  e.kind_ = Kind::MissingDrivers;
  e.ecosystems_ = std::move(ecosystems);
  return e;
}

MissingReferenceDriversError MissingReferenceDriversError::driver(std::string ecosystem, std::string reason) {
  MissingReferenceDriversError e;
  e.kind_ = Kind::Driver;
  e.ecosystem_ = std::move(ecosystem);
  e.reason_ = std::move(reason);
  return e;
}

std::string MissingReferenceDriversError::text() const {
  switch (kind_) {
    case Kind::Store: return "read repository ecosystems: " + store_->text();
    case Kind::MissingDrivers: {
      std::string text = "metadata contains repositories for ecosystems without blob-reference drivers: ";
      bool first = true;
      for (const auto& name : ecosystems_) {
        if (!first) text += ", ";
        text += name;
        first = false;
      }
      return text;
    }
    case Kind::Driver: return "scan " + ecosystem_ + " blob references: " + reason_;
  }
  return {};
}

core::Error MissingReferenceDriversError::to_error() const {
  if (kind_ == Kind::Store) return core::Error(text(), store_->to_error(), "meta.reference_scan");
  return core::Error(text(), "meta.reference_scan");
}

std::expected<MetadataBlobReferences, MissingReferenceDriversError> collect_metadata_blob_references(
    const MetaStore& store, const BlobReferenceDrivers& drivers) {
  auto ecosystems = DIDIZ_TRY(repository_ecosystems(store));
  std::set<std::string> missing;
  for (const auto& name : ecosystems) {
    if (!drivers.contains(name)) missing.insert(name);
  }
  if (!missing.empty()) return std::unexpected(MissingReferenceDriversError::missing_drivers(std::move(missing)));
  MetadataBlobReferences out;
  for (const auto& [name, driver] : drivers) {
    auto found = driver->scan_blob_references(store);
    if (!found) return std::unexpected(MissingReferenceDriversError::driver(name, found.error().message()));
    out.digests.merge(*found);
    out.ecosystems.push_back(name);
  }
  return out;
}

}  // namespace didiz::storage::meta
