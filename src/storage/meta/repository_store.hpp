#pragma once
// RepositoryStore: the administrative face of the repository records, the one
// the administrative services hand to the repositories endpoint.
//
// The interface lets the endpoint be served by another store in tests; the
// metadata store's implementation (make_repository_store) runs each call as
// one blocking store operation. Errors keep the endpoint's distinctions: a
// field problem with its kind (its text is repository_field_text), a route
// another repository serves, a failed If-Match precondition with the stored
// version (none when no repository has the id), a list limit outside 1 to
// 100, or the store's own failure.
//
// Thread-safety: implementations are shared by every request; calls may come
// from several blocking-pool threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/meta/records/repository.hpp"
#include "storage/meta/records/version_precondition.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

struct RepositoryStoreError {
  struct Invalid {
    RepositoryField field;
  };
  struct RouteTaken {
    std::string route;
  };
  struct Precondition {
    std::optional<std::uint64_t> current_version;  // none: no repository has the id
  };
  struct InvalidLimit {};
  std::variant<MetaError, Invalid, RouteTaken, Precondition, InvalidLimit> detail;

  // The store's text, the field kind's text, "a repository already serves
  // route \"<route>\"", "repository version precondition failed" or
  // "repository list limit must be between 1 and 100".
  std::string text() const;
};

template <class T>
using RepositoryStoreResult = std::expected<T, RepositoryStoreError>;

struct RepositoryListQuery {
  std::optional<std::string> cursor;
  std::optional<RepositoryState> state;
  std::size_t limit = 100;
};

struct RepositoryUpdate {
  std::string display_name;
  core::codec::Value definition;
};

class RepositoryStore {
 public:
  virtual ~RepositoryStore() = default;
  // Invalid, RouteTaken or the store's failure.
  virtual RepositoryStoreResult<RepositoryRecord> create(NewRepository repository, std::string created_by,
                                                         std::int64_t now) const = 0;
  virtual RepositoryStoreResult<RepositoryPage> list(const RepositoryListQuery& query) const = 0;
  // None when no repository has the id; only the store's failure.
  virtual RepositoryStoreResult<std::optional<RepositoryRecord>> get(std::string_view id) const = 0;
  // Invalid (display name only), Precondition or the store's failure.
  virtual RepositoryStoreResult<RepositoryRecord> update(std::string_view id, const VersionPrecondition& precondition,
                                                         const RepositoryUpdate& update, std::string_view actor,
                                                         std::int64_t now) const = 0;
  // The record, changed or not; Precondition or the store's failure.
  virtual RepositoryStoreResult<RepositoryRecord> set_enabled(std::string_view id,
                                                              const VersionPrecondition& precondition, bool enabled,
                                                              std::string_view actor, std::int64_t now) const = 0;
};

std::shared_ptr<const RepositoryStore> make_repository_store(MetaStore store);

}  // namespace didiz::storage::meta
