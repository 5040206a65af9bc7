#include "storage/meta/records/repository.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/codec/codec.hpp"
#include "core/text/ids.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<RepositoryState>) {
  return codec::unit_enum<RepositoryState>("RepositoryState", "enabled", "disabled");
}
constexpr auto describe(codec::Tag<RepositoryRecord>) {
  using R = RepositoryRecord;
  return codec::record<R>("RepositoryRecord", codec::field("id", &R::id), codec::field("route", &R::route),
                          codec::field("display_name", &R::display_name), codec::field("ecosystem", &R::ecosystem),
                          codec::field("definition", &R::definition), codec::field("state", &R::state),
                          codec::field("version", &R::version), codec::field("created_by", &R::created_by),
                          codec::field("created_at_unix", &R::created_at_unix),
                          codec::field("updated_by", &R::updated_by),
                          codec::field("updated_at_unix", &R::updated_at_unix));
}

namespace {

using E = RepositoryRecordError;

// Object members in ascending key order, the last of a repeated key winning: the
// form a definition is stored, compared and handed back in.
codec::Value canonical(codec::Value v) {
  if (v.kind() == codec::Value::Kind::kArray) {
    for (auto& item : v.as_array()) item = canonical(std::move(item));
  } else if (v.kind() == codec::Value::Kind::kObject) {
    auto& members = v.as_object();
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<codec::ValueMember> unique;
    for (auto& m : members) {
      if (!unique.empty() && unique.back().first == m.first) unique.pop_back();
      unique.emplace_back(std::move(m.first), canonical(std::move(m.second)));
    }
    members = std::move(unique);
  }
  return v;
}

// The first problem of one text: `empty` when empty, the next kind when longer
// than `limit`.
std::optional<RepositoryField> check_text(std::string_view text, std::size_t limit, RepositoryField empty) {
  if (text.empty()) return empty;
  if (text.size() > limit) return static_cast<RepositoryField>(static_cast<std::uint8_t>(empty) + 1);
  return std::nullopt;
}

RepositoryResult<void> check_fields(const NewRepository& r) {
  for (auto failure : {check_text(r.route, kMaxRouteBytes, RepositoryField::RouteEmpty),
                       check_text(r.display_name, kMaxDisplayNameBytes, RepositoryField::DisplayNameEmpty),
                       check_text(r.ecosystem, kMaxEcosystemBytes, RepositoryField::EcosystemEmpty)}) {
    if (failure) return std::unexpected(E::field(*failure));
  }
  return {};
}

// Inserts a new record and its route row.
RepositoryResult<RepositoryRecord> insert_new(WriteTransaction& txn, Table& routes, const NewRepository& r,
                                              std::string_view actor, std::int64_t now) {
  RepositoryRecord record{core::text::new_repository_id(), r.route, r.display_name, r.ecosystem,
                          canonical(r.definition), RepositoryState::kEnabled, 1, std::string(actor), now,
                          std::string(actor), now};
  DIDIZ_TRY_VOID(write_repository_record(txn, record));
  DIDIZ_TRY_VOID(routes.insert(record.route, record.id));
  return record;
}

// Runs `apply` on the record under `id` in a write transaction once the
// precondition admits its version; otherwise answers not found or the failed
// precondition with the stored version.
template <class F>
RepositoryResult<RepositoryChange> change_versioned(const MetaStore& store, std::string_view id,
                                                    const VersionPrecondition& precondition, F&& apply) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto stored = DIDIZ_TRY(read_repository_record(txn, id));
  if (!stored) return RepositoryChange{RepositoryChange::Kind::NotFound, {}, 0};
  if (!precondition.admits(stored->version)) {
    return RepositoryChange{RepositoryChange::Kind::PreconditionFailed, {}, stored->version};
  }
  return apply(txn, std::move(*stored));
}

RepositoryResult<RepositoryChange> store_change(WriteTransaction& txn, RepositoryRecord record,
                                                std::string_view actor, std::int64_t now) {
  record.version = saturating_inc(record.version);
  record.updated_by = std::string(actor);
  record.updated_at_unix = now;
  DIDIZ_TRY_VOID(write_repository_record(txn, record));
  DIDIZ_TRY_VOID(txn.commit());
  return RepositoryChange{RepositoryChange::Kind::Done, std::move(record), 0};
}

}  // namespace

std::string_view repository_field_text(RepositoryField field) {
  switch (field) {
    case RepositoryField::RouteEmpty: return "route must not be empty";
    case RepositoryField::RouteTooLong: return "route is too long";
    case RepositoryField::DisplayNameEmpty: return "display name must not be empty";
    case RepositoryField::DisplayNameTooLong: return "display name is too long";
    case RepositoryField::EcosystemEmpty: return "ecosystem must not be empty";
    case RepositoryField::EcosystemTooLong: return "ecosystem is too long";
  }
  return "ecosystem is too long";
}

RepositoryRecordError RepositoryRecordError::field(RepositoryField field) {
  // The configuration names the record and the limit in its own form.
  auto form = [](std::string_view what, std::size_t limit, bool empty) {
    return empty ? fmt::format("repository {} must not be empty", what)
                 : fmt::format("repository {} exceeds {} bytes", what, limit);
  };
  const bool empty = static_cast<std::uint8_t>(field) % 2 == 0;
  std::string text;
  switch (field) {
    case RepositoryField::RouteEmpty:
    case RepositoryField::RouteTooLong: text = form("route", kMaxRouteBytes, empty); break;
    case RepositoryField::DisplayNameEmpty:
    case RepositoryField::DisplayNameTooLong: text = form("display name", kMaxDisplayNameBytes, empty); break;
    case RepositoryField::EcosystemEmpty:
    case RepositoryField::EcosystemTooLong: text = form("ecosystem", kMaxEcosystemBytes, empty); break;
  }
  RepositoryRecordError e{Kind::Field, {}, std::move(text)};
  e.field_ = field;
  return e;
}

RepositoryRecordError RepositoryRecordError::route_taken(std::string_view route) {
  return {Kind::RouteTaken, {}, fmt::format("a repository already serves route \"{}\"", route)};
}

RepositoryRecordError RepositoryRecordError::duplicate_route(std::string_view route) {
  return {Kind::DuplicateRoute, {}, fmt::format("route {} appears more than once in the desired set", route)};
}
RepositoryRecordError RepositoryRecordError::ecosystem_changed(std::string_view route, std::string_view found,
                                                               std::string_view desired) {
  return {Kind::EcosystemChanged, {},
          fmt::format("route {} is registered to ecosystem {}, not {}", route, found, desired)};
}

std::string RepositoryRecord::to_json() const { return codec::write_json(*this); }
MetaResult<RepositoryRecord> RepositoryRecord::deserialize(std::string_view bytes) {
  return content::decode_stored<RepositoryRecord>(bytes);
}

MetaResult<std::optional<RepositoryRecord>> read_repository_record(WriteTransaction& txn, std::string_view id) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kRepository));
  auto row = DIDIZ_TRY(table.get(id));
  if (!row) return std::optional<RepositoryRecord>{};
  auto record = DIDIZ_TRY(RepositoryRecord::deserialize(*row));
  return std::optional<RepositoryRecord>(std::move(record));
}

MetaStatus write_repository_record(WriteTransaction& txn, const RepositoryRecord& record) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kRepository));
  return table.insert(record.id, record.to_json());
}

RepositoryResult<RepositoryRecord> create_repository(const MetaStore& store, const NewRepository& repository,
                                                     std::string_view actor, std::int64_t now) {
  DIDIZ_TRY_VOID(check_fields(repository));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto routes = DIDIZ_TRY(txn.open_write_table(tables::kRepositoryRoute));
  auto taken = DIDIZ_TRY(routes.get(repository.route));
  if (taken) return std::unexpected(E::route_taken(repository.route));
  auto record = insert_new(txn, routes, repository, actor, now);
  if (!record) return record;
  DIDIZ_TRY_VOID(txn.commit());
  return record;
}

MetaResult<std::optional<RepositoryRecord>> read_repository(const MetaStore& store, std::string_view id) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kRepository));
  if (!table) return std::optional<RepositoryRecord>{};
  auto row = DIDIZ_TRY(table->get(id));
  if (!row) return std::optional<RepositoryRecord>{};
  auto record = DIDIZ_TRY(RepositoryRecord::deserialize(*row));
  return std::optional<RepositoryRecord>(std::move(record));
}

MetaResult<std::optional<RepositoryPage>> list_repositories(const MetaStore& store,
                                                            const std::optional<std::string>& cursor,
                                                            std::optional<RepositoryState> state, std::size_t limit) {
  if (limit == 0 || limit > 100) return std::optional<RepositoryPage>{};
  auto txn = DIDIZ_TRY(store.begin_read());
  RepositoryPage page;
  auto table = DIDIZ_TRY(txn.open_table(tables::kRepository));
  if (!table) return std::optional<RepositoryPage>(std::move(page));
  std::optional<Table::Bound> lower;
  if (cursor) lower = Table::Bound{*cursor, false};
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table->range(lower, std::nullopt, false, [&](std::string_view, std::string_view v) {
    auto record = RepositoryRecord::deserialize(v);
    if (!record) {
      failure = record.error();
      return false;
    }
    if (!state || record->state == *state) page.records.push_back(std::move(*record));
    return page.records.size() <= limit;
  }));
  if (failure) return std::unexpected(*failure);
  if (page.records.size() > limit) {
    page.records.resize(limit);
    page.next_cursor = page.records.back().id;
  }
  return std::optional<RepositoryPage>(std::move(page));
}

RepositoryResult<RepositoryChange> update_repository(const MetaStore& store, std::string_view id,
                                                     const VersionPrecondition& precondition,
                                                     std::string_view display_name,
                                                     const core::codec::Value& definition, std::string_view actor,
                                                     std::int64_t now) {
  if (auto failure = check_text(display_name, kMaxDisplayNameBytes, RepositoryField::DisplayNameEmpty)) {
    return std::unexpected(E::field(*failure));
  }
  return change_versioned(store, id, precondition, [&](WriteTransaction& txn, RepositoryRecord record) {
    record.display_name = std::string(display_name);
    record.definition = canonical(definition);
    return store_change(txn, std::move(record), actor, now);
  });
}

RepositoryResult<RepositoryChange> set_repository_state(const MetaStore& store, std::string_view id,
                                                        RepositoryState state,
                                                        const VersionPrecondition& precondition,
                                                        std::string_view actor, std::int64_t now) {
  return change_versioned(store, id, precondition,
                          [&](WriteTransaction& txn, RepositoryRecord record) -> RepositoryResult<RepositoryChange> {
                            if (record.state == state) {
                              return RepositoryChange{RepositoryChange::Kind::Done, std::move(record), 0};
                            }
                            record.state = state;
                            return store_change(txn, std::move(record), actor, now);
                          });
}

RepositoryResult<void> sync_configured_repositories(const MetaStore& store, const std::vector<NewRepository>& desired) {
  const std::int64_t now = store.now();
  std::set<std::string_view> seen;
  for (const auto& r : desired) {
    if (auto s = check_fields(r); !s) return s;
    if (!seen.insert(r.route).second) return std::unexpected(E::duplicate_route(r.route));
  }
  auto txn = DIDIZ_TRY(store.begin_write());
  auto routes = DIDIZ_TRY(txn.open_write_table(tables::kRepositoryRoute));
  for (const auto& r : desired) {
    auto id = DIDIZ_TRY(routes.get(r.route));
    if (!id) {
      DIDIZ_TRY_VOID(insert_new(txn, routes, r, core::text::kSystemUserId, now));
      continue;
    }
    auto stored = DIDIZ_TRY(read_repository_record(txn, *id));
    if (!stored) {
      return std::unexpected(E::store(MetaError::storage("route index points to a stored repository record")));
    }
    auto& record = *stored;
    if (record.ecosystem != r.ecosystem) return std::unexpected(E::ecosystem_changed(r.route, record.ecosystem, r.ecosystem));
    auto definition = canonical(r.definition);
    if (record.display_name == r.display_name && record.definition == definition) continue;
    record.display_name = r.display_name;
    record.definition = std::move(definition);
    record.version = saturating_inc(record.version);
    record.updated_by = std::string(core::text::kSystemUserId);
    record.updated_at_unix = now;
    DIDIZ_TRY_VOID(write_repository_record(txn, record));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return {};
}

MetaResult<std::set<std::string>> repository_ecosystems(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  std::set<std::string> out;
  auto table = DIDIZ_TRY(txn.open_table(tables::kRepository));
  if (!table) return out;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view v) {
    auto record = RepositoryRecord::deserialize(v);
    if (!record) {
      failure = record.error();
      return false;
    }
    out.insert(std::move(record->ecosystem));
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  return out;
}

}  // namespace didiz::storage::meta
