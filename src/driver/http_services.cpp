#include "driver/http_services.hpp"

#include <array>

#include "driver/status/blob_health.hpp"

namespace didiz::driver {

boost::asio::awaitable<bool> NodeStatusService::blob_health() const {
  // The operation holds its own copy of the store handle, not this service.
  return status::blob_health(blobs_);
}

HttpDomainServices HttpDomainServices::from_state(const state::AppState& state, const DomainServiceStores& stores) {
  const auto& core = state.core();
  const storage::meta::MetaStore& meta = *core->meta;
  HttpDomainServices services;
  services.repositories = storage::meta::make_repository_store(meta);
  services.policy_decisions = std::make_shared<const domain::PolicyDecisionService>(state.share_core());
  services.quotas = std::make_shared<const domain::QuotaService>(state.share_core());
  services.retention = std::make_shared<const retention::RetentionService>(state.retention_permits(), *stores.pool);
  services.query = std::make_shared<const QueryService>(meta, stores.usage);
  const auto* s3 = std::get_if<storage::blob::S3BackendHandle>(&stores.blobs.backend().choice());
  const auto capabilities = status::blob_storage_capabilities(
      s3 ? status::BlobBackendKind::kS3 : status::BlobBackendKind::kFilesystem, s3 && s3->conditional_writes);
  services.node_status = std::make_shared<const NodeStatusService>(meta, stores.blobs, capabilities);
  std::vector<trash::TrashRepository> repositories;
  for (const auto& index : core->indexes) repositories.push_back({index.route, index.ecosystem});
  // No ecosystem brings a trash scanner yet.
  services.trash = std::make_shared<const trash::TrashInspectionService>(
      meta, std::move(repositories), std::map<std::string, std::shared_ptr<trash::TrashScanner>, std::less<>>{},
      [handle = state.share_core()] { return handle->now_unix(); });
  return services;
}

std::string_view HttpDomainServices::unavailable_text(std::string_view area) {
  // Static texts, so a slot's answer may outlive any bundle.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTexts{{
      {"repository", "repository service unavailable"},
      {"policy decision", "policy decision service unavailable"},
      {"quota", "quota service unavailable"},
      {"retention", "retention service unavailable"},
      {"query", "query service unavailable"},
      {"search", "search service unavailable"},
      {"node status", "node status service unavailable"},
      {"trash", "trash service unavailable"},
  }};
  for (const auto& [name, text] : kTexts) {
    if (name == area) return text;
  }
  return "service unavailable";
}

}  // namespace didiz::driver
