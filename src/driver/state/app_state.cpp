#include "driver/state/app_state.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/try.hpp"

namespace didiz::driver::state {

ReplicaRevocationHooks AppState::replica_revocation_hooks() const {
  ReplicaRevocationHooks hooks;
  if (!revocation_writers_) return hooks;
  hooks.gate = revocation_writers_->gate;
  if (const auto& cache = revocation_writers_->cache) {
    hooks.invalidate_digest = [cache](const std::string& digest) { cache->invalidate(digest); };
    hooks.invalidate_all = [cache] { cache->invalidate_all(); };
  }
  return hooks;
}

core::Result<ServingCore*> AppState::exclusive_core() {
  if (!core_.is_unique()) return core::fail(std::string(kStateSharedText), std::string(kStateSharedKind));
  return core_.get();
}

core::Status AppState::configure_read_only(bool read_only) {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->read_only = read_only;
  return {};
}

core::Status AppState::configure_tls_termination(bool terminated) {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->tls_terminated = terminated;
  return {};
}

core::Status AppState::configure_read_only_retry(std::optional<std::chrono::nanoseconds> retry) {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->read_only_retry = retry;
  return {};
}

core::Status AppState::install_token_realm(identity::TokenRealm realm, std::uint64_t setting) {
  auto core = exclusive_core();
  if (!core) {
    wipe_token_realm(realm);
    return std::unexpected(std::move(core.error()));
  }
  // The previous holder wipes its key as it goes.
  (*core)->grant_verifier = std::make_unique<TokenRealmHolder>(std::move(realm));
  (*core)->grant_verifier_setting = setting;
  return {};
}

core::Status AppState::install_session_sealer(identity::SessionSealer keys) {
  // Held from here on, so the keys are wiped on every path.
  auto sealer = std::make_shared<const SessionSealerHolder>(keys);
  OPENSSL_cleanse(&keys, sizeof(keys));
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->session_sealer = std::move(sealer);
  return {};
}

core::Status AppState::install_ldap_login_providers(std::vector<std::shared_ptr<const login::LdapLoginProvider>> providers) {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->ldap_login_providers = std::move(providers);
  return {};
}

core::Status AppState::install_oidc_login_providers(identity::oidc_login::OidcProviders providers) {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->oidc_login_providers = std::move(providers);
  return {};
}

core::Status AppState::install_distributed_context(std::shared_ptr<const DistributedContext> context) {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  core->distributed = std::move(context);
  return {};
}

core::Result<AuthenticationInstallContext> AppState::authentication_install_context() {
  ServingCore* core = DIDIZ_TRY(exclusive_core());
  return AuthenticationInstallContext{*core, route_contributors_};
}

core::Result<LocalRuntimeInstallContext> AppState::local_runtime_install_context() {
  DIDIZ_TRY_VOID(exclusive_core());
  return LocalRuntimeInstallContext(*this);
}

ServingCore& LocalRuntimeInstallContext::core() { return *state_->core_; }

void LocalRuntimeInstallContext::register_route_provider(RouteTarget target) {
  std::string name(target.as_driver()->ecosystem());
  std::erase_if(state_->prefix_routes_, [&](const auto& entry) { return entry.second->ecosystem() == name; });
  if (target.is_prefix_driver()) {
    for (std::string& prefix : target.as_prefix_driver()->prefixes()) {
      state_->prefix_routes_.emplace_back(std::move(prefix), target.as_driver());
    }
  }
  state_->drivers_.insert_or_assign(std::move(name), std::move(target));
}

void LocalRuntimeInstallContext::register_replica_view(std::string name, std::shared_ptr<const ReplicaView> view) {
  state_->replica_views_.insert_or_assign(std::move(name), std::move(view));
}

void LocalRuntimeInstallContext::add_route_contributor(std::shared_ptr<RouteContributor> contributor) {
  state_->route_contributors_.push_back(std::move(contributor));
}

std::shared_ptr<EcosystemDriver> AppState::driver_for_route(std::string_view ecosystem) const {
  if (drivers_.empty()) return nullptr;
  auto it = drivers_.find(ecosystem);
  if (it == drivers_.end() || it->second.is_prefix_driver()) return nullptr;
  return it->second.as_driver();
}

std::optional<RouteTarget> AppState::route_target(std::string_view ecosystem) const {
  if (drivers_.empty()) return std::nullopt;
  auto it = drivers_.find(ecosystem);
  if (it == drivers_.end()) return std::nullopt;
  return it->second;
}

std::optional<AppState::PathDriver> AppState::driver_for_path(std::string_view path) const {
  for (const auto& [prefix, driver] : prefix_routes_) {
    if (!path.starts_with(prefix)) continue;
    if (path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/') {
      return PathDriver{driver, std::nullopt};
    }
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const ServingCore& core = *core_;
  auto matched = core.index_routes.resolve(path);
  if (!matched || matched->index >= core.indexes.size()) return std::nullopt;
  auto target = route_target(core.indexes[matched->index].ecosystem);
  if (!target) return std::nullopt;
  return PathDriver{target->as_driver(), matched->index};
}

bool AppState::credentials_match_any_index(std::string_view authorization) const {
  for (const auto& [name, service] : services(ServiceKind::kCredentialChecks)) {
    auto check = std::dynamic_pointer_cast<const CredentialCheck>(service);
    if (check && check->accepts(authorization)) return true;
  }
  return false;
}

std::string_view report_error_label(ReportErrorClass c) {
  return c == ReportErrorClass::kStorage ? "storage" : "invalid_data";
}

IndexReports AppState::collect_index_reports(std::size_t limit) const {
  // Index names by ecosystem, configuration order within each.
  std::map<std::string_view, std::vector<std::string>, std::less<>> groups;
  for (const auto& index : core_->indexes) groups[index.ecosystem].push_back(index.name);
  const ServiceMap& providers = services(ServiceKind::kReportProviders);
  IndexReports out;
  const ReportContext context{core_, limit};
  for (const auto& [ecosystem, names] : groups) {
    auto it = providers.find(ecosystem);
    if (it == providers.end()) continue;
    auto provider = std::dynamic_pointer_cast<const IndexReportProvider>(it->second);
    if (!provider) continue;
    auto answered = provider->reports(context, names);
    for (const std::string& name : names) {
      if (!answered) {
        out.insert_or_assign(name, answered.error().invalid_data ? ReportErrorClass::kInvalidData
                                                                 : ReportErrorClass::kStorage);
        continue;
      }
      auto report = answered->find(name);
      if (report == answered->end()) {
        out.insert_or_assign(name, ReportErrorClass::kInvalidData);
      } else {
        out.insert_or_assign(name, report->second);
      }
    }
  }
  return out;
}

}  // namespace didiz::driver::state
