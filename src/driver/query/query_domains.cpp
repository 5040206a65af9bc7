#include "driver/query/query_domains.hpp"

#include <algorithm>

namespace didiz::driver::query {

namespace {

QueryColumn col(std::string name, QueryType type, std::uint8_t visibility, QueryIndex index, bool numeric = false) {
  return QueryColumn{std::move(name), type, visibility, index, numeric};
}

}  // namespace

const QueryColumn* QueryDomain::column(std::string_view wanted) const {
  auto it = std::find_if(columns.begin(), columns.end(), [&](const QueryColumn& c) { return c.name == wanted; });
  return it == columns.end() ? nullptr : &*it;
}

QueryDomain policy_decisions_domain() {
  using T = QueryType;
  using I = QueryIndex;
  QueryDomain d;
  d.columns = {col("repository", T::String, 1, I::Equality), col("resource", T::String, 1, I::Equality),
               col("group", T::String, 1, I::Unindexed),      col("artifact", T::String, 1, I::Unindexed),
               col("source", T::String, 2, I::Unindexed),     col("action", T::String, 1, I::Unindexed),
               col("state", T::String, 1, I::Unindexed),      col("rule", T::String, 2, I::Unindexed),
               col("reason", T::String, 2, I::Unindexed),     col("evaluated_at", T::Timestamp, 1, I::Ordered, true),
               col("fresh", T::Bool, 1, I::Unindexed)};
  d.name = std::string(kPolicyDecisionsDomain);
  d.required_column = "evaluated_at";
  d.push_down = {"resource"};
  d.flags = 1;
  return d;
}

QueryDomain usage_reads_domain() {
  using T = QueryType;
  using I = QueryIndex;
  QueryDomain d;
  d.columns = {col("repository", T::String, 1, I::Equality), col("resource", T::String, 1, I::Equality),
               col("reads", T::Int, 1, I::Unindexed, true), col("bytes", T::Int, 2, I::Unindexed, true)};
  d.name = std::string(kUsageReadsDomain);
  d.required_column = "reads";
  d.flags = 1;
  return d;
}

QueryDomain merge_query_domains(const QueryDomain& base, const QueryDomain& second) {
  QueryDomain merged = base;
  for (const auto& c : second.columns) {
    auto it = std::find_if(merged.columns.begin(), merged.columns.end(),
                           [&](const QueryColumn& m) { return m.name == c.name; });
    if (it == merged.columns.end()) {
      merged.columns.push_back(c);
    } else {
      it->visibility = std::max(it->visibility, c.visibility);
    }
  }
  const std::uint16_t low = ((base.flags & 0xFF) == 1 && (second.flags & 0xFF) == 1) ? 1 : 0;
  merged.flags = static_cast<std::uint16_t>((base.flags & 0xFF00) | low);
  return merged;
}

std::optional<QueryDomain> project_query_domain(const QueryDomain& domain, const std::set<std::uint8_t>& permitted) {
  QueryDomain projected = domain;
  std::erase_if(projected.columns, [&](const QueryColumn& c) { return !permitted.contains(c.visibility); });
  if (!projected.column(projected.required_column)) return std::nullopt;
  return projected;
}

QueryCatalogue::QueryCatalogue() : domains_{policy_decisions_domain(), usage_reads_domain()} {}

const QueryDomain* QueryCatalogue::find(std::string_view name) const {
  for (const auto& d : domains_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::expected<QueryDomain, QueryError> QueryCatalogue::resolve(std::string_view base,
                                                               std::optional<std::string_view> join,
                                                               const std::set<std::uint8_t>& permitted) const {
  const QueryDomain* first = find(base);
  if (!first) return std::unexpected(QueryError::no_such_domain());
  QueryDomain domain = *first;
  if (join) {
    const QueryDomain* second = find(*join);
    if (!second) return std::unexpected(QueryError::no_such_domain());
    domain = merge_query_domains(domain, *second);
  }
  auto projected = project_query_domain(domain, permitted);
  if (!projected) return std::unexpected(QueryError::no_such_domain());
  return std::move(*projected);
}

}  // namespace didiz::driver::query
