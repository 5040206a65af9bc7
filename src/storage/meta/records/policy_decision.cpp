#include "storage/meta/records/policy_decision.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/codec/codec.hpp"
#include "core/text/ids.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<PolicyDecisionRecord>) {
  using R = PolicyDecisionRecord;
  return codec::record<R>(
      "PolicyDecisionRecord", codec::field("id", &R::id), codec::field("repository", &R::repository),
      codec::field("resource", &R::resource), codec::field("group", &R::group), codec::field("artifact", &R::artifact),
      codec::field("source", &R::source), codec::field("action", &R::action), codec::field("state", &R::state),
      codec::field("rule", &R::rule), codec::field("reason", &R::reason),
      codec::field("evaluated_at_unix", &R::evaluated_at_unix), codec::field("input_generation", &R::input_generation),
      codec::field("next_eligible_at_unix", &R::next_eligible_at_unix));
}

namespace {

constexpr std::string_view kCounterKey = "policy_decision";
constexpr std::uint64_t kMaxPage = 100;

using RecordError = PolicyDecisionRecordError;
using QueryError = PolicyDecisionQueryError;

std::unexpected<RecordError> record_failure(MetaError e) {
  return std::unexpected(RecordError{RecordError::Kind::kMeta, std::move(e), {}, 0});
}
std::unexpected<QueryError> query_failure(MetaError e) {
  return std::unexpected(QueryError{QueryError::Kind::kMeta, std::move(e), {}});
}

// The first member over its limit, in the order operators are told about them.
std::optional<RecordError> first_too_long(const PolicyDecision& d) {
  const auto& s = d.subject;
  const std::pair<std::string_view, const std::optional<std::string>*> optional_fields[] = {
      {"group", &s.group}, {"artifact", &s.artifact}, {"source", &s.source}, {"rule", &d.rule}};
  auto too_long = [](std::string_view field, std::size_t limit) {
    return RecordError{RecordError::Kind::kFieldTooLong, std::nullopt, std::string(field), limit};
  };
  if (s.repository.size() > kMaxPolicyFieldBytes) return too_long("repository", kMaxPolicyFieldBytes);
  if (s.resource.size() > kMaxPolicyFieldBytes) return too_long("resource", kMaxPolicyFieldBytes);
  for (const auto& [name, value] : optional_fields) {
    if (*value && (*value)->size() > kMaxPolicyFieldBytes) return too_long(name, kMaxPolicyFieldBytes);
  }
  if (d.reason && d.reason->size() > kMaxPolicyReasonBytes) return too_long("reason", kMaxPolicyReasonBytes);
  return std::nullopt;
}

MetaResult<PolicyInputGeneration> generation_of(const Table* table, std::string_view repository) {
  if (table == nullptr) return PolicyInputGeneration{};
  auto row = DIDIZ_TRY(table->get(repository));
  if (!row) return PolicyInputGeneration{};
  return PolicyInputGeneration::from_json(*row);
}

bool is_decision_cursor(std::string_view cursor) {
  if (cursor.size() != 19 || !cursor.starts_with("pd_")) return false;
  return std::all_of(cursor.begin() + 3, cursor.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool matches(const PolicyDecisionQuery& q, const PolicyDecisionRecord& r) {
  auto same = [](const std::optional<std::string>& filter, const std::optional<std::string>& value) {
    return !filter || (value && *value == *filter);
  };
  if (q.repository && r.repository != *q.repository) return false;
  if (q.resource && r.resource != *q.resource) return false;
  if (q.state && r.state != *q.state) return false;
  if (!same(q.rule, r.rule) || !same(q.source, r.source)) return false;
  if (q.from && r.evaluated_at_unix < *q.from) return false;
  if (q.to && r.evaluated_at_unix > *q.to) return false;
  return true;
}

}  // namespace

std::string PolicyDecisionSubject::to_json() const { return codec::write_json(*this); }

std::string PolicyDecisionRecord::to_json() const { return codec::write_json(*this); }
MetaResult<PolicyDecisionRecord> PolicyDecisionRecord::from_json(std::string_view bytes) {
  return content::decode_stored<PolicyDecisionRecord>(bytes);
}
PolicyDecisionSubject PolicyDecisionRecord::subject() const {
  return {repository, resource, group, artifact, source, action};
}

std::string PolicyDecisionRecordError::text() const {
  switch (kind) {
    case Kind::kMeta: return meta->text();
    case Kind::kFieldTooLong: return fmt::format("{} exceeds {} bytes", field, limit);
    case Kind::kArtifactSetTooLarge: return fmt::format("artifact set exceeds {} entries", limit);
  }
  return {};
}

std::string PolicyDecisionQueryError::text() const {
  switch (kind) {
    case Kind::kMeta: return meta->text();
    case Kind::kInvalidLimit: return "limit must be between 1 and 100";
    case Kind::kInvalidCursor: return "invalid policy decision cursor";
    case Kind::kFilterTooLong: return fmt::format("{} filter exceeds {} bytes", field, kMaxPolicyFieldBytes);
  }
  return {};
}

std::expected<void, PolicyDecisionQueryError> PolicyDecisionQuery::validate() const {
  if (limit < 1 || limit > kMaxPage) return std::unexpected(QueryError{QueryError::Kind::kInvalidLimit, {}, {}});
  if (cursor && !is_decision_cursor(*cursor)) {
    return std::unexpected(QueryError{QueryError::Kind::kInvalidCursor, {}, {}});
  }
  const std::pair<std::string_view, const std::optional<std::string>*> filters[] = {
      {"repository", &repository}, {"resource", &resource}, {"rule", &rule}, {"source", &source}};
  for (const auto& [name, value] : filters) {
    if (*value && (*value)->size() > kMaxPolicyFieldBytes) {
      return std::unexpected(QueryError{QueryError::Kind::kFilterTooLong, {}, std::string(name)});
    }
  }
  return {};
}

std::string policy_decision_key(std::uint64_t serial) { return fmt::format("pd_{:016x}", serial); }

MetaStatus trim_policy_decision_history(WriteTransaction& txn) {
  auto history = DIDIZ_TRY(txn.open_write_table(tables::kPolicyDecision));
  // Only the count matters, so stop walking once it is over the bound.
  std::uint64_t rows = 0;
  std::optional<std::string> oldest;
  auto walked = history.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view) {
    if (!oldest) oldest.emplace(k);
    return ++rows <= kPolicyDecisionHistory;
  });
  if (!walked) return walked;
  if (rows <= kPolicyDecisionHistory) return {};
  DIDIZ_TRY_VOID(history.remove(*oldest));
  return {};
}

std::expected<void, PolicyDecisionRecordError> record_policy_decision(const MetaStore& store,
                                                                     const PolicyDecision& decision) {
  if (auto too_long = first_too_long(decision)) return std::unexpected(std::move(*too_long));
  if (auto r = content::refuse_read_only(store); !r) return record_failure(r.error());
  auto txn = store.begin_write();
  if (!txn) return record_failure(txn.error());
  auto serial = txn->open_write_table(tables::kSerial);
  if (!serial) return record_failure(serial.error());
  auto stored = serial->get_u64(kCounterKey);
  if (!stored) return record_failure(stored.error());
  // A wrapped serial would sort before the whole history and be trimmed at once.
  if (stored->value_or(0) == UINT64_MAX) return record_failure(MetaError::storage("policy decision serial exhausted"));
  const std::uint64_t next = stored->value_or(0) + 1;
  if (auto s = serial->insert(kCounterKey, encode_u64(next)); !s) return record_failure(s.error());
  const std::string key = policy_decision_key(next);

  auto generations = txn->open_write_table(tables::kPolicyInputGeneration);
  if (!generations) return record_failure(generations.error());
  const auto& subject = decision.subject;
  auto generation = generation_of(&*generations, subject.repository);
  if (!generation) return record_failure(generation.error());

  const PolicyDecisionRecord record{core::text::Uuid::new_v4().to_string(),
                                    subject.repository,
                                    subject.resource,
                                    subject.group,
                                    subject.artifact,
                                    subject.source,
                                    subject.action,
                                    decision.state,
                                    decision.rule,
                                    decision.reason,
                                    decision.evaluated_at_unix,
                                    *generation,
                                    decision.next_eligible_at_unix};
  const std::string json = record.to_json();

  auto history = txn->open_write_table(tables::kPolicyDecision);
  if (!history) return record_failure(history.error());
  if (auto s = history->insert(key, json); !s) return record_failure(s.error());

  auto current = txn->open_write_table(tables::kPolicyDecisionCurrent);
  if (!current) return record_failure(current.error());
  const std::string subject_key = subject.to_json();
  auto replaced = current->get(subject_key);
  if (!replaced) return record_failure(replaced.error());
  if (auto s = current->insert(subject_key, key); !s) return record_failure(s.error());

  auto current_id = txn->open_write_table(tables::kPolicyDecisionCurrentId);
  if (!current_id) return record_failure(current_id.error());
  if (*replaced) {
    if (auto s = current_id->remove(**replaced); !s) return record_failure(s.error());
  }
  if (auto s = current_id->insert(key, json); !s) return record_failure(s.error());

  if (auto s = trim_policy_decision_history(*txn); !s) return record_failure(s.error());
  if (auto s = txn->commit(); !s) return record_failure(s.error());
  return {};
}

std::expected<PolicyDecisionPage, PolicyDecisionQueryError> read_policy_decisions(const MetaStore& store,
                                                                                 const PolicyDecisionQuery& query) {
  DIDIZ_TRY_VOID(query.validate());
  auto txn = store.begin_read();
  if (!txn) return query_failure(txn.error());
  auto history = txn->open_table(tables::kPolicyDecision);
  if (!history) return query_failure(history.error());
  auto generations = txn->open_table(tables::kPolicyInputGeneration);
  if (!generations) return query_failure(generations.error());
  PolicyDecisionPage page;
  if (!*history) return page;

  // Cursor digits may come in either case; keys are lowercase, so compare in that form.
  std::optional<Table::Bound> upper;
  if (query.cursor) {
    std::string lowered = *query.cursor;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = Table::Bound{std::move(lowered), false};
  }
  std::vector<std::pair<std::string, PolicyDecisionEntry>> found;
  std::optional<MetaError> failure;
  const Table* generation_table = *generations ? &**generations : nullptr;
  auto walked = (*history)->range(std::nullopt, upper, true, [&](std::string_view k, std::string_view v) {
    auto record = PolicyDecisionRecord::from_json(v);
    if (!record) {
      failure = record.error();
      return false;
    }
    if (!matches(query, *record)) return true;
    auto generation = generation_of(generation_table, record->repository);
    if (!generation) {
      failure = generation.error();
      return false;
    }
    const bool fresh = *generation == record->input_generation;
    found.emplace_back(std::string(k), PolicyDecisionEntry{std::move(*record), fresh});
    return found.size() <= query.limit;
  });
  if (!walked) return query_failure(walked.error());
  if (failure) return query_failure(std::move(*failure));
  if (found.size() > query.limit) {
    found.pop_back();
    page.next_cursor = found.back().first;
  }
  for (auto& [key, entry] : found) page.decisions.push_back(std::move(entry));
  return page;
}

MetaStatus advance_policy_generations(const MetaStore& store, std::span<const std::string> indexes) {
  if (store.read_only()) return {};
  for (const auto& index : indexes) {
    auto step = [&]() -> MetaStatus {
      auto txn = DIDIZ_TRY(store.begin_write());
      auto table = DIDIZ_TRY(txn.open_write_table(tables::kPolicyInputGeneration));
      auto row = DIDIZ_TRY(table.get(index));
      PolicyInputGeneration generation{0, 0, 1};
      if (row) {
        auto stored = DIDIZ_TRY(PolicyInputGeneration::from_json(*row));
        generation = stored;
        generation.policy = saturating_inc(generation.policy);
      }
      if (auto s = table.insert(index, generation.to_json()); !s) return s;
      return txn.commit();
    };
    if (auto s = step(); !s) {
      return std::unexpected(
          MetaError(s.error().kind(), fmt::format("advance policy generation for {}: {}", index, s.error().text())));
    }
  }
  return {};
}

}  // namespace didiz::storage::meta
