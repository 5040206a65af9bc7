#include "driver/query/query_rows.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include "storage/meta/records/policy_decision.hpp"

namespace didiz::driver::query {

namespace meta = storage::meta;

namespace {

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

std::int64_t capped(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

QueryValue text_or_null(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

std::string_view action_text(meta::PolicyDecisionAction a) {
  switch (a) {
    case meta::PolicyDecisionAction::kUpload: return "upload";
    case meta::PolicyDecisionAction::kCached: return "cached";
    case meta::PolicyDecisionAction::kServe: return "serve";
  }
  return "upload";
}

std::string_view state_text(meta::PolicyDecisionKind k) {
  switch (k) {
    case meta::PolicyDecisionKind::kAllow: return "allow";
    case meta::PolicyDecisionKind::kDeny: return "deny";
    case meta::PolicyDecisionKind::kWait: return "wait";
  }
  return "allow";
}

QueryRow decision_row(const meta::PolicyDecisionEntry& entry) {
  const auto& d = entry.decision;
  QueryRow row;
  row.reserve(11);
  row.emplace_back(d.repository);
  row.emplace_back(d.resource);
  row.push_back(text_or_null(d.group));
  row.push_back(text_or_null(d.artifact));
  row.push_back(text_or_null(d.source));
  row.emplace_back(std::string(action_text(d.action)));
  row.emplace_back(std::string(state_text(d.state)));
  row.push_back(text_or_null(d.rule));
  row.push_back(text_or_null(d.reason));
  row.emplace_back(QueryTimestamp{capped(d.evaluated_at_unix)});
  row.emplace_back(entry.fresh);
  return row;
}

}  // namespace

std::optional<std::string> push_down_text(const std::optional<EqualityConstraint>& constraint) {
  if (!constraint || constraint->values.size() != 1) return std::nullopt;
  const auto* text = std::get_if<std::string>(&constraint->values.front());
  if (!text) return std::nullopt;
  return *text;
}

RowsResult load_usage_read_rows(const events::usage::SharedTree& usage, const std::optional<std::string>& repository,
                                const std::atomic<bool>& cancel) {
  if (cancelled(cancel)) return std::unexpected(QueryError::execution(std::string(kQueryCancelled)));
  struct Copy {
    std::string repository;
    std::string resource;
    std::uint64_t reads;
    std::uint64_t bytes;
  };
  std::vector<Copy> copies;
  {
    std::shared_lock lock(usage.lock);
    for (const auto& [repo, node] : usage.tree) {
      if (repository && *repository != repo) continue;
      for (const auto& [resource, held] : node.resources) {
        copies.push_back({repo, resource, held.counters.reads, held.counters.bytes});
      }
    }
  }
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (a.reads != b.reads) return a.reads > b.reads;
    return std::tie(a.repository, a.resource) < std::tie(b.repository, b.resource);
  });
  std::vector<QueryRow> rows;
  rows.reserve(copies.size());
  for (auto& c : copies) {
    rows.push_back(QueryRow{std::move(c.repository), std::move(c.resource), capped(c.reads), capped(c.bytes)});
  }
  return rows;
}

RowsResult load_policy_decision_rows(const meta::MetaStore& store, const std::optional<std::string>& repository,
                                     const std::optional<std::string>& resource, const std::atomic<bool>& cancel,
                                     const std::function<void(std::size_t)>& after_page) {
  std::vector<QueryRow> rows;
  std::optional<std::string> cursor;
  do {
    if (cancelled(cancel)) return std::unexpected(QueryError::execution(std::string(kQueryCancelled)));
    meta::PolicyDecisionQuery q;
    q.repository = repository;
    q.resource = resource;
    q.cursor = cursor;
    q.limit = kPolicyDecisionRowPage;
    auto page = meta::read_policy_decisions(store, q);
    if (!page) {
      const bool bad_cursor = page.error().kind == meta::PolicyDecisionQueryError::Kind::kInvalidCursor;
      return std::unexpected(QueryError{bad_cursor ? QueryError::Kind::InvalidCursor : QueryError::Kind::Execution,
                                        page.error().text()});
    }
    for (const auto& entry : page->decisions) rows.push_back(decision_row(entry));
    cursor = std::move(page->next_cursor);
    if (after_page) after_page(rows.size());
  } while (cursor);
  return rows;
}

RowsResult QueryRowSource::load(std::string_view domain, const std::optional<EqualityConstraint>& repository,
                                const std::optional<std::pair<std::string, EqualityConstraint>>& column,
                                const std::atomic<bool>& cancel) const {
  const auto repo = push_down_text(repository);
  if (domain == kUsageReadsDomain) {
    if (!usage_) {
      if (cancelled(cancel)) return std::unexpected(QueryError::execution(std::string(kQueryCancelled)));
      return std::vector<QueryRow>{};
    }
    return load_usage_read_rows(usage_->tree(), repo, cancel);
  }
  if (domain == kPolicyDecisionsDomain) {
    std::optional<std::string> resource;
    if (column && column->first == "resource") resource = push_down_text(column->second);
    return load_policy_decision_rows(store_, repo, resource, cancel);
  }
  return std::unexpected(QueryError::no_such_domain());
}

}  // namespace didiz::driver::query
