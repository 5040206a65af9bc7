#pragma once
// HttpDomainServices: the administrative services the HTTP handlers receive
// as one request extension, eight shared slots in this order: repositories,
// policy decisions, quotas, retention, query, search, node status, trash.
// The serving state assembles it once; every request shares it by reference
// count. A slot left empty (its area not built into this server) answers the
// area's unavailability text, which the handlers send with status 503.
//
// The node status and query services are defined here; the others belong to
// their areas (repository store, domain, retention and trash folders).
//
// Thread-safety: immutable after assembly; the services synchronise
// themselves.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "driver/domain/quota_service.hpp"
#include "driver/query/query_domains.hpp"
#include "driver/query/query_rows.hpp"
#include "driver/retention/retention_service.hpp"
#include "driver/status/blob_capabilities.hpp"
#include "driver/state/app_state.hpp"
#include "driver/trash/trash_service.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/repository_store.hpp"

namespace didiz::driver {

// Node status facts for the status document and the readiness answer.
class NodeStatusService {
 public:
  NodeStatusService(storage::meta::MetaStore meta, storage::blob::BlobStorage blobs,
                    status::BlobStorageCapabilities capabilities)
      : meta_(std::move(meta)), blobs_(std::move(blobs)), capabilities_(capabilities) {}

  // The store's current journal serial (a read transaction: blocking).
  storage::meta::MetaResult<std::uint64_t> metadata_serial() const { return meta_.current_serial(); }
  // True when the blob store answers its health probe; never an error. The
  // operation owns a copy of the store handle and may outlive this service.
  boost::asio::awaitable<bool> blob_health() const;
  const status::BlobStorageCapabilities& blob_capabilities() const { return capabilities_; }

 private:
  storage::meta::MetaStore meta_;
  storage::blob::BlobStorage blobs_;
  status::BlobStorageCapabilities capabilities_;
};

// The query language's domains: the catalogue resolved for a caller and the
// row sources the engine loads through. Execution itself (parsing, planning,
// filtering, paging) is the query engine's.
class QueryService {
 public:
  QueryService(storage::meta::MetaStore meta, std::shared_ptr<const events::usage::UsageMetrics> usage)
      : rows_(std::move(meta), std::move(usage)) {}

  const query::QueryCatalogue& catalogue() const { return catalogue_; }
  std::expected<query::QueryDomain, query::QueryError> resolve(std::string_view base,
                                                               std::optional<std::string_view> join,
                                                               const std::set<std::uint8_t>& permitted) const {
    return catalogue_.resolve(base, join, permitted);
  }
  const query::QueryRowSource& rows() const { return rows_; }

 private:
  query::QueryCatalogue catalogue_;
  query::QueryRowSource rows_;
};

// Full-text search over the search engine; defined with the search engine.
class SearchService;

// What the services read beside the serving state: the blob store, the usage
// read model (null: none) and the blocking pool the retention plans run on,
// which must outlive the services.
struct DomainServiceStores {
  storage::blob::BlobStorage blobs;
  std::shared_ptr<const events::usage::UsageMetrics> usage;
  std::shared_ptr<core::async::BlockingPool> pool;
};

struct HttpDomainServices {
  std::shared_ptr<const storage::meta::RepositoryStore> repositories;
  std::shared_ptr<const domain::PolicyDecisionService> policy_decisions;
  std::shared_ptr<const domain::QuotaService> quotas;
  std::shared_ptr<const retention::RetentionService> retention;
  std::shared_ptr<const QueryService> query;
  std::shared_ptr<const SearchService> search;
  std::shared_ptr<const NodeStatusService> node_status;
  std::shared_ptr<const trash::TrashInspectionService> trash;

  // The service of one slot, or its area's unavailability text.
  template <class T>
  using Slot = std::expected<std::reference_wrapper<const T>, std::string_view>;
  Slot<storage::meta::RepositoryStore> repository_service() const { return slot(repositories, "repository"); }
  Slot<domain::PolicyDecisionService> policy_decision_service() const {
    return slot(policy_decisions, "policy decision");
  }
  Slot<domain::QuotaService> quota_service() const { return slot(quotas, "quota"); }
  Slot<retention::RetentionService> retention_service() const { return slot(retention, "retention"); }
  Slot<QueryService> query_service() const { return slot(query, "query"); }
  Slot<NodeStatusService> node_status_service() const { return slot(node_status, "node status"); }
  Slot<trash::TrashInspectionService> trash_service() const { return slot(trash, "trash"); }

  // "<area> service unavailable".
  static std::string_view unavailable_text(std::string_view area);

  // The services over the installed serving state (it shares the core; call
  // after the install sequence). Every slot is filled except search, which
  // waits for the search service. Cannot fail.
  static HttpDomainServices from_state(const state::AppState& state, const DomainServiceStores& stores);

 private:
  template <class T>
  static Slot<T> slot(const std::shared_ptr<const T>& service, std::string_view area) {
    if (!service) return std::unexpected(unavailable_text(area));
    return std::cref(*service);
  }
};

}  // namespace didiz::driver
