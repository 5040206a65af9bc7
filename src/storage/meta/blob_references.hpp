#pragma once
// The blobs the metadata references, gathered across ecosystems.
//
// Each ecosystem whose records name blobs provides a BlobReferenceDriver. The
// collection reads which ecosystems the stored repositories belong to, refuses
// when any of them has no driver (its references would go unseen, and the blobs
// only it names would look orphaned), then asks every registered driver in
// ascending order of ecosystem name and unites the sets. The backup, its
// verification, the orphaned-blob purge and the serving state's checkpoint
// scanner all gather references this one way.
//
// Thread-safety: drivers are shared immutable services; the functions are
// blocking and read the store in read transactions.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

// One ecosystem's reader of the blob references its records hold.
class BlobReferenceDriver {
 public:
  virtual ~BlobReferenceDriver() = default;
  // The digests (64 lowercase hex) the ecosystem's stored rows reference.
  virtual core::Result<std::set<std::string>> scan_blob_references(const MetaStore& store) const = 0;
  // The same over rows held in memory (a checkpoint's rows).
  virtual core::Result<std::set<std::string>> blob_references_in_rows(
      const std::map<std::string, std::string>& rows) const = 0;
};

// Drivers by ecosystem name; iteration is the ascending order the scans run in.
using BlobReferenceDrivers = std::map<std::string, std::shared_ptr<const BlobReferenceDriver>>;

class MissingReferenceDriversError {
 public:
  enum class Kind { Store, MissingDrivers, Driver };

  // "read repository ecosystems: <store error>"; the store error is the cause.
  static MissingReferenceDriversError store(MetaError error);
  // "metadata contains repositories for ecosystems without blob-reference
  // drivers: <names joined by ", ">"
  static MissingReferenceDriversError missing_drivers(std::set<std::string> ecosystems);
  // "scan <ecosystem> blob references: <reason>"
  static MissingReferenceDriversError driver(std::string ecosystem, std::string reason);

  Kind kind() const { return kind_; }
  std::string text() const;
  // MissingDrivers: the ecosystem names, ascending.
  const std::set<std::string>& ecosystems() const { return ecosystems_; }
  const std::optional<MetaError>& store_error() const { return store_; }
  core::Error to_error() const;

 private:
  Kind kind_ = Kind::Store;
  std::optional<MetaError> store_;
  std::set<std::string> ecosystems_;
  std::string ecosystem_;
  std::string reason_;
};

// A store failure met while checking blob references propagates as this type's Store kind.
inline MissingReferenceDriversError didiz_convert_error(MetaError&& e, std::type_identity<MissingReferenceDriversError>) {
  return MissingReferenceDriversError::store(std::move(e));
}

struct MetadataBlobReferences {
  std::set<std::string> digests;
  std::vector<std::string> ecosystems;  // the ecosystems whose drivers were asked, in order
};

// Unites the references of every driver after checking that each stored
// repository's ecosystem has one.
std::expected<MetadataBlobReferences, MissingReferenceDriversError> collect_metadata_blob_references(
    const MetaStore& store, const BlobReferenceDrivers& drivers);

}  // namespace didiz::storage::meta
