#include "storage/meta/repository_store.hpp"

#include <fmt/format.h>

namespace didiz::storage::meta {

namespace {

RepositoryStoreError from_record_error(RepositoryRecordError e) {
  using K = RepositoryRecordError::Kind;
  switch (e.kind()) {
    case K::Field: return {RepositoryStoreError::Invalid{*e.field_problem()}};
    case K::RouteTaken:
    case K::DuplicateRoute:
    case K::EcosystemChanged: break;
    case K::Store: return {*e.store_error()};
  }
  // Create answers RouteTaken itself; the other kinds belong to the
  // configuration sync and never come from these operations.
  return {MetaError::storage(e.text())};
}

RepositoryStoreResult<RepositoryRecord> from_change(RepositoryResult<RepositoryChange> change) {
  if (!change) return std::unexpected(from_record_error(std::move(change.error())));
  switch (change->kind) {
    case RepositoryChange::Kind::Done: return std::move(*change->record);
    case RepositoryChange::Kind::NotFound: return std::unexpected(RepositoryStoreError{RepositoryStoreError::Precondition{}});
    case RepositoryChange::Kind::PreconditionFailed: break;
  }
  return std::unexpected(RepositoryStoreError{RepositoryStoreError::Precondition{change->stored_version}});
}

class MetaRepositoryStore final : public RepositoryStore {
 public:
  explicit MetaRepositoryStore(MetaStore store) : store_(std::move(store)) {}

  RepositoryStoreResult<RepositoryRecord> create(NewRepository repository, std::string created_by,
                                                 std::int64_t now) const override {
    auto route = repository.route;
    auto created = create_repository(store_, repository, created_by, now);
    if (created) return std::move(*created);
    if (created.error().kind() == RepositoryRecordError::Kind::RouteTaken) {
      return std::unexpected(RepositoryStoreError{RepositoryStoreError::RouteTaken{std::move(route)}});
    }
    return std::unexpected(from_record_error(std::move(created.error())));
  }

  RepositoryStoreResult<RepositoryPage> list(const RepositoryListQuery& query) const override {
    auto page = list_repositories(store_, query.cursor, query.state, query.limit);
    if (!page) return std::unexpected(RepositoryStoreError{std::move(page.error())});
    if (!*page) return std::unexpected(RepositoryStoreError{RepositoryStoreError::InvalidLimit{}});
    return std::move(**page);
  }

  RepositoryStoreResult<std::optional<RepositoryRecord>> get(std::string_view id) const override {
    auto record = read_repository(store_, id);
    if (!record) return std::unexpected(RepositoryStoreError{std::move(record.error())});
    return std::move(*record);
  }

  RepositoryStoreResult<RepositoryRecord> update(std::string_view id, const VersionPrecondition& precondition,
                                                 const RepositoryUpdate& update, std::string_view actor,
                                                 std::int64_t now) const override {
    return from_change(
        update_repository(store_, id, precondition, update.display_name, update.definition, actor, now));
  }

  RepositoryStoreResult<RepositoryRecord> set_enabled(std::string_view id, const VersionPrecondition& precondition,
                                                      bool enabled, std::string_view actor,
                                                      std::int64_t now) const override {
    auto state = enabled ? RepositoryState::kEnabled : RepositoryState::kDisabled;
    return from_change(set_repository_state(store_, id, state, precondition, actor, now));
  }

 private:
  MetaStore store_;
};

}  // namespace

std::string RepositoryStoreError::text() const {
  struct Visitor {
    std::string operator()(const MetaError& e) const { return e.text(); }
    std::string operator()(const Invalid& e) const { return std::string(repository_field_text(e.field)); }
    std::string operator()(const RouteTaken& e) const {
      return fmt::format("a repository already serves route \"{}\"", e.route);
    }
    std::string operator()(const Precondition&) const { return "repository version precondition failed"; }
    std::string operator()(const InvalidLimit&) const { return "repository list limit must be between 1 and 100"; }
  };
  return std::visit(Visitor{}, detail);
}

std::shared_ptr<const RepositoryStore> make_repository_store(MetaStore store) {
  return std::make_shared<MetaRepositoryStore>(std::move(store));
}

}  // namespace didiz::storage::meta
