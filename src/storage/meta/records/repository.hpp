#pragma once
// Repository records: the administered unit behind an index route, with its
// stable id, route, owning ecosystem, display name, free-form definition,
// state and version (the entity tag of the administrative API).
//
// `repository` (id -> record) and `repository_route` (route -> id) change
// together in one write transaction; a route maps to one repository and
// neither rows nor routes are ever deleted here.
//
// Thread-safety: operations run in transactions of their own; the two
// primitives in the caller's write transaction.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/codec/value.hpp"
#include "storage/meta/records/version_precondition.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

enum class RepositoryState : std::uint8_t { kEnabled, kDisabled };

struct RepositoryRecord {
  std::string id;  // "repo_" and 32 hex digits
  std::string route;
  std::string display_name;
  std::string ecosystem;
  core::codec::Value definition;  // object members kept in ascending key order
  RepositoryState state = RepositoryState::kEnabled;
  std::uint64_t version = 1;
  std::string created_by;
  std::int64_t created_at_unix = 0;
  std::string updated_by;
  std::int64_t updated_at_unix = 0;

  friend bool operator==(const RepositoryRecord&, const RepositoryRecord&) = default;
  std::string to_json() const;
  static MetaResult<RepositoryRecord> deserialize(std::string_view bytes);
};

inline constexpr std::size_t kMaxRouteBytes = 512;
inline constexpr std::size_t kMaxDisplayNameBytes = 256;
inline constexpr std::size_t kMaxEcosystemBytes = 64;

// The problems a repository's texts can have, in the order they are checked
// (route, display name, ecosystem; each empty before too long).
enum class RepositoryField : std::uint8_t {
  RouteEmpty,
  RouteTooLong,
  DisplayNameEmpty,
  DisplayNameTooLong,
  EcosystemEmpty,
  EcosystemTooLong
};
// The administrative API's text of a problem: "route must not be empty",
// "route is too long", ... "ecosystem is too long".
std::string_view repository_field_text(RepositoryField field);

class RepositoryRecordError {
 public:
  enum class Kind { Store, Field, DuplicateRoute, EcosystemChanged, RouteTaken };
  static RepositoryRecordError store(MetaError e) { return {Kind::Store, std::move(e), {}}; }
  // text() is the configuration's form ("repository route must not be empty",
  // "repository route exceeds 512 bytes", ...); field_problem() the kind.
  static RepositoryRecordError field(RepositoryField field);
  // Another repository already serves the route.
  static RepositoryRecordError route_taken(std::string_view route);
  static RepositoryRecordError duplicate_route(std::string_view route);
  static RepositoryRecordError ecosystem_changed(std::string_view route, std::string_view found,
                                                 std::string_view desired);
  Kind kind() const { return kind_; }
  std::string text() const { return store_ ? store_->text() : text_; }
  const std::optional<MetaError>& store_error() const { return store_; }
  // The field problem of a Field error.
  std::optional<RepositoryField> field_problem() const { return field_; }

 private:
  RepositoryRecordError(Kind k, std::optional<MetaError> s, std::string t)
      : kind_(k), store_(std::move(s)), text_(std::move(t)) {}
  Kind kind_;
  std::optional<MetaError> store_;
  std::string text_;
  std::optional<RepositoryField> field_;
};

// A store failure met while reading or writing repositories propagates as this type's Store kind.
inline RepositoryRecordError didiz_convert_error(MetaError&& e, std::type_identity<RepositoryRecordError>) {
  return RepositoryRecordError::store(std::move(e));
}

template <class T>
using RepositoryResult = std::expected<T, RepositoryRecordError>;

struct NewRepository {
  std::string route;
  std::string display_name;
  std::string ecosystem;
  core::codec::Value definition;
};

// The outcome of a versioned change.
struct RepositoryChange {
  enum class Kind { Done, NotFound, PreconditionFailed };
  Kind kind = Kind::Done;
  std::optional<RepositoryRecord> record;  // Done
  std::uint64_t stored_version = 0;        // PreconditionFailed
};

struct RepositoryPage {
  std::vector<RepositoryRecord> records;
  std::optional<std::string> next_cursor;
};

MetaResult<std::optional<RepositoryRecord>> read_repository_record(WriteTransaction& txn, std::string_view id);
MetaStatus write_repository_record(WriteTransaction& txn, const RepositoryRecord& record);

RepositoryResult<RepositoryRecord> create_repository(const MetaStore& store, const NewRepository& repository,
                                                     std::string_view actor, std::int64_t now);
MetaResult<std::optional<RepositoryRecord>> read_repository(const MetaStore& store, std::string_view id);
// None for a limit outside 1 to 100.
MetaResult<std::optional<RepositoryPage>> list_repositories(const MetaStore& store,
                                                            const std::optional<std::string>& cursor,
                                                            std::optional<RepositoryState> state, std::size_t limit);
RepositoryResult<RepositoryChange> update_repository(const MetaStore& store, std::string_view id,
                                                     const VersionPrecondition& precondition,
                                                     std::string_view display_name,
                                                     const core::codec::Value& definition, std::string_view actor,
                                                     std::int64_t now);
RepositoryResult<RepositoryChange> set_repository_state(const MetaStore& store, std::string_view id,
                                                        RepositoryState state,
                                                        const VersionPrecondition& precondition,
                                                        std::string_view actor, std::int64_t now);
// Brings the configured repositories into the store in one transaction, all
// or nothing; repositories not named are left alone.
RepositoryResult<void> sync_configured_repositories(const MetaStore& store, const std::vector<NewRepository>& desired);
// The distinct ecosystems of all stored repositories, in byte order.
MetaResult<std::set<std::string>> repository_ecosystems(const MetaStore& store);

}  // namespace didiz::storage::meta
