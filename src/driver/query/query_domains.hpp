#pragma once
// The query service's catalogue: the two read-only domains the administrative
// query language runs over (`policy.decisions`, then `usage.reads`), their
// columns, and how a query's domain names are resolved for one caller: exact
// names only, a join merged into one descriptor, and the columns projected to
// the caller's permitted visibility classes. A caller who may not see a
// domain's required column cannot query it at all, exactly as if the name
// were unknown.
//
// The descriptor, value and error types are the query engine's side of the
// contract; the engine itself (parsing, planning, filtering, paging) is not
// part of this layer.
//
// Thread-safety: immutable values; share freely.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace didiz::driver::query {

enum class QueryType : std::uint8_t { Bool = 0, Int = 1, String = 2, Timestamp = 3 };
enum class QueryIndex : std::uint8_t { Ordered = 0, Equality = 1, Unindexed = 2 };

struct QueryColumn {
  std::string name;
  QueryType type = QueryType::String;
  std::uint8_t visibility = 1;  // the column's class, 1 or 2
  QueryIndex index = QueryIndex::Unindexed;
  bool numeric = false;         // sum, count, min and max may take it
  bool operator==(const QueryColumn&) const = default;
};

struct QueryDomain {
  std::vector<QueryColumn> columns;  // rows carry their values in this order
  std::string name;
  std::string required_column;
  std::vector<std::string> push_down;  // besides `repository`
  std::uint16_t flags = 1;
  bool operator==(const QueryDomain&) const = default;
  const QueryColumn* column(std::string_view name) const;
};

struct QueryTimestamp {
  std::int64_t unix_secs = 0;
  bool operator==(const QueryTimestamp&) const = default;
};
using QueryValue = std::variant<std::monostate, bool, std::int64_t, std::string, QueryTimestamp>;
using QueryRow = std::vector<QueryValue>;

struct QueryError {
  enum class Kind : std::uint8_t { NoSuchDomain, Execution, InvalidCursor };
  Kind kind = Kind::Execution;
  std::string text;  // empty for NoSuchDomain
  bool operator==(const QueryError&) const = default;
  static QueryError no_such_domain() { return {Kind::NoSuchDomain, {}}; }
  static QueryError execution(std::string text) { return {Kind::Execution, std::move(text)}; }
};
inline constexpr std::string_view kQueryCancelled = "query cancelled";

inline constexpr std::string_view kPolicyDecisionsDomain = "policy.decisions";
inline constexpr std::string_view kUsageReadsDomain = "usage.reads";

QueryDomain policy_decisions_domain();
QueryDomain usage_reads_domain();

// The base's columns, then the second's columns the base lacks; a column in
// both keeps the base's entry with the larger class. Name, required column and
// push-down columns are the base's; the flags' low byte is 1 only when both
// have it 1, the high byte is the base's.
QueryDomain merge_query_domains(const QueryDomain& base, const QueryDomain& second);

// The columns the caller may see, in order; none when the required column is
// not among them.
std::optional<QueryDomain> project_query_domain(const QueryDomain& domain, const std::set<std::uint8_t>& permitted);

class QueryCatalogue {
 public:
  QueryCatalogue();
  const std::vector<QueryDomain>& domains() const { return domains_; }
  // The domain a query names (merged with `join` when given), projected for
  // the caller; NoSuchDomain for any name but the exact two, or a required
  // column the caller may not see.
  std::expected<QueryDomain, QueryError> resolve(std::string_view base, std::optional<std::string_view> join,
                                                 const std::set<std::uint8_t>& permitted) const;

 private:
  const QueryDomain* find(std::string_view name) const;
  std::vector<QueryDomain> domains_;
};

}  // namespace didiz::driver::query
