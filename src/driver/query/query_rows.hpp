#pragma once
// The query service's two row sources: the usage read model's read counters
// (`usage.reads`) and the stored policy decisions (`policy.decisions`).
//
// The engine hands a loader the equality constraints it derived from the
// query's predicates; a constraint is pushed down only when it holds exactly
// one text value, so a loader may return more rows than the query keeps but
// never fewer. The cancellation flag is read before the usage copy and before
// every page of decisions; a cancelled load answers "query cancelled" and
// drops what it gathered. A store failure ends the load at once.
//
// Thread-safety: stateless; the decision loader blocks on the store (one read
// transaction per page of 100), so run it as blocking work.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/query/query_domains.hpp"
#include "events/usage/metrics.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::query {

// The values the engine requires a column to equal (any of them).
struct EqualityConstraint {
  std::vector<QueryValue> values;
};

// The single text of a constraint, when it can be pushed down.
std::optional<std::string> push_down_text(const std::optional<EqualityConstraint>& constraint);

using RowsResult = std::expected<std::vector<QueryRow>, QueryError>;

inline constexpr std::uint64_t kPolicyDecisionRowPage = 100;

// Copies every resource's counters (of `repository` only, when given) under
// the tree's lock, then orders them by reads descending, repository, resource
// and caps both counters at the largest signed 64-bit value.
RowsResult load_usage_read_rows(const events::usage::SharedTree& usage, const std::optional<std::string>& repository,
                                const std::atomic<bool>& cancel);

// Reads the decisions in pages of 100, newest first, filtered by repository
// and resource when given. `after_page`, when set, is told the rows gathered
// after each page (progress).
RowsResult load_policy_decision_rows(const storage::meta::MetaStore& store,
                                     const std::optional<std::string>& repository,
                                     const std::optional<std::string>& resource, const std::atomic<bool>& cancel,
                                     const std::function<void(std::size_t)>& after_page = {});

// The loader the engine calls through the service, one domain at a time.
class QueryRowSource {
 public:
  QueryRowSource(storage::meta::MetaStore store, std::shared_ptr<const events::usage::UsageMetrics> usage)
      : store_(std::move(store)), usage_(std::move(usage)) {}

  // `column` is a constraint on one of the domain's push-down columns.
  RowsResult load(std::string_view domain, const std::optional<EqualityConstraint>& repository,
                  const std::optional<std::pair<std::string, EqualityConstraint>>& column,
                  const std::atomic<bool>& cancel) const;

 private:
  storage::meta::MetaStore store_;
  std::shared_ptr<const events::usage::UsageMetrics> usage_;  // null: no usage counters
};

}  // namespace didiz::driver::query
