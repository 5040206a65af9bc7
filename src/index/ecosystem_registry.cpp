#include "index/ecosystem_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace didiz::index {
namespace {

std::vector<std::string_view> prefix_segments(std::string_view prefix) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= prefix.size()) {
    auto slash = prefix.find('/', pos);
    if (slash == std::string_view::npos) slash = prefix.size();
    if (slash > pos) out.push_back(prefix.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// Equal segment sequences, or one leading the other; a prefix without
// segments leads every other.
bool prefixes_conflict(std::string_view a, std::string_view b) {
  const auto sa = prefix_segments(a);
  const auto sb = prefix_segments(b);
  const std::size_t n = std::min(sa.size(), sb.size());
  return std::equal(sa.begin(), sa.begin() + static_cast<std::ptrdiff_t>(n), sb.begin());
}

}  // namespace

std::string EcosystemRegistryError::message() const {
  const auto& f = fields_;
  switch (kind_) {
    case Kind::kEmpty: return "at least one ecosystem registration is required";
    case Kind::kMissingEcosystem: return fmt::format("ecosystem {} is not installed", f[0]);
    case Kind::kInactiveEcosystem: return fmt::format("ecosystem {} is not active", f[0]);
    case Kind::kDuplicateEcosystem: return fmt::format("duplicate ecosystem {}", f[0]);
    case Kind::kDuplicatePriority: return fmt::format("duplicate ecosystem priority {}", f[0]);
    case Kind::kDuplicateOperatorJob: return fmt::format("duplicate operator job command {}", f[0]);
    case Kind::kDuplicateAuthField: return fmt::format("duplicate auth field {}", f[0]);
    case Kind::kAbsolutePrefixConflict:
      return fmt::format("ecosystems {} and {} declare conflicting absolute prefixes {} and {}", f[0], f[2], f[1], f[3]);
    case Kind::kDriverEcosystem:
      return fmt::format("ecosystem {} registration returned a {} protocol driver", f[0], f[1]);
  }
  return "ecosystem registry error";
}

std::string EcosystemRegistryError::debug() const {
  static constexpr const char* kNames[] = {"Empty", "MissingEcosystem", "InactiveEcosystem", "DuplicateEcosystem",
                                           "DuplicatePriority", "DuplicateOperatorJob", "DuplicateAuthField",
                                           "AbsolutePrefixConflict", "DriverEcosystem"};
  std::vector<const char*> names;
  switch (kind_) {
    case Kind::kEmpty: break;
    case Kind::kMissingEcosystem:
    case Kind::kInactiveEcosystem:
    case Kind::kDuplicateEcosystem: names = {"ecosystem"}; break;
    case Kind::kDuplicatePriority: names = {"priority"}; break;
    case Kind::kDuplicateOperatorJob: names = {"command"}; break;
    case Kind::kDuplicateAuthField: names = {"key"}; break;
    case Kind::kAbsolutePrefixConflict:
      names = {"first_ecosystem", "first_prefix", "second_ecosystem", "second_prefix"};
      break;
    case Kind::kDriverEcosystem: names = {"registration", "driver"}; break;
  }
  std::string out = kNames[static_cast<std::size_t>(kind_)];
  if (names.empty()) return out;
  out += " { ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    if (kind_ == Kind::kDuplicatePriority) {
      out += fmt::format("{}: {}", names[i], fields_[i]);
    } else {
      out += fmt::format("{}: \"{}\"", names[i], fields_[i]);
    }
  }
  return out + " }";
}

RegistryResult<EcosystemRegistry> EcosystemRegistry::create(std::vector<EcosystemRegistration> registrations) {
  std::vector<EcosystemId> ids;
  std::vector<std::uint16_t> priorities;
  std::vector<std::string> auth_keys;
  std::vector<std::pair<EcosystemId, std::string>> prefixes;
  for (const auto& r : registrations) {
    EcosystemId id = r.id();
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      return std::unexpected(EcosystemRegistryError::duplicate_ecosystem(id));
    }
    if (std::find(priorities.begin(), priorities.end(), r.priority) != priorities.end()) {
      return std::unexpected(EcosystemRegistryError::duplicate_priority(r.priority));
    }
    if (r.auth_extension && r.auth_extension->owned) {
      for (const auto& key : r.auth_extension->owned->keys) {
        if (std::find(auth_keys.begin(), auth_keys.end(), key) != auth_keys.end()) {
          return std::unexpected(EcosystemRegistryError::duplicate_auth_field(key));
        }
        auth_keys.push_back(key);
      }
    }
    for (auto& prefix : r.descriptor->absolute_prefixes()) {
      for (const auto& [first_id, first_prefix] : prefixes) {
        if (prefixes_conflict(first_prefix, prefix)) {
          return std::unexpected(EcosystemRegistryError::absolute_prefix_conflict(first_id, first_prefix, id, prefix));
        }
      }
      prefixes.emplace_back(id, std::move(prefix));
    }
    ids.push_back(std::move(id));
    priorities.push_back(r.priority);
  }
  std::vector<std::string> commands;
  for (const auto& r : registrations) {
    for (const auto& command : r.operator_job_commands) {
      std::string name = command->name();
      if (std::find(commands.begin(), commands.end(), name) != commands.end()) {
        return std::unexpected(EcosystemRegistryError::duplicate_operator_job(name));
      }
      commands.push_back(std::move(name));
    }
  }
  return assemble(std::move(registrations));
}

EcosystemRegistry EcosystemRegistry::assemble(std::vector<EcosystemRegistration> registrations) {
  EcosystemRegistry out;
  std::stable_sort(registrations.begin(), registrations.end(),
                   [](const auto& a, const auto& b) { return a.priority < b.priority; });
  std::set<std::string, std::less<>> seen_routes;
  for (const auto& r : registrations) {
    if (r.index_settings) out.config_views_.push_back(r.index_settings.get());
    out.operator_job_commands_.insert(out.operator_job_commands_.end(), r.operator_job_commands.begin(),
                                      r.operator_job_commands.end());
    if (r.migrations) out.migrations_.push_back(r.migrations);
    if (r.web_ui) {
      for (auto& route : r.web_ui->routes()) {
        if (seen_routes.insert(route).second) out.web_ui_routes_.push_back(std::move(route));
      }
    }
    if (r.auth_extension && r.auth_extension->owned) {
      out.auth_fields_.insert(r.auth_extension->owned->keys.begin(), r.auth_extension->owned->keys.end());
    }
  }
  out.registrations_ = std::move(registrations);
  return out;
}

RegistryResult<EcosystemRegistry> EcosystemRegistry::activate(std::vector<EcosystemRegistration> registrations) {
  EcosystemRegistry registry = assemble(std::move(registrations));
  EcosystemServices services;
  std::map<EcosystemId, ProtocolDriver, std::less<>> drivers;
  for (const auto& r : registry.registrations_) {
    EcosystemId id = r.id();
    ProtocolDriver driver = r.descriptor->protocol_driver();
    EcosystemId driver_id = driver.driver->id();
    if (driver_id != id) return std::unexpected(EcosystemRegistryError::driver_ecosystem(id, driver_id));
    services.add_protocol_driver(driver.driver);
    r.descriptor->register_services(services.registrar);
    drivers.insert_or_assign(std::move(id), std::move(driver));
  }
  registry.services_ = std::move(services);
  registry.drivers_ = std::move(drivers);
  return registry;
}

RegistryResult<EcosystemRegistry> activate_configured_ecosystems(
    std::span<const EcosystemRegistration> registrations, std::span<const config::resolve::ResolvedIndex> indexes) {
  std::set<std::string, std::less<>> named;
  for (const auto& index : indexes) {
    if (!find_ecosystem_registration(registrations, index.ecosystem)) {
      return std::unexpected(EcosystemRegistryError::missing_ecosystem(index.ecosystem));
    }
    named.insert(index.ecosystem);
  }
  std::vector<EcosystemRegistration> selected;
  for (const auto& r : registrations) {
    if (named.contains(r.id())) selected.push_back(r);
  }
  return EcosystemRegistry::activate(std::move(selected));
}

core::Result<const EcosystemRegistration*> find_ecosystem_registration(
    std::span<const EcosystemRegistration> registrations, std::string_view id) {
  for (const auto& r : registrations) {
    if (r.id() == id) return &r;
  }
  return core::fail(fmt::format("ecosystem {} is not installed", id));
}

core::Result<const OperatorJobCommand*> find_operator_job_command(const EcosystemRegistry& registry,
                                                                  std::string_view name) {
  for (const auto& command : registry.operator_job_commands()) {
    if (command->name() == name) return command.get();
  }
  return core::fail(fmt::format("unknown operator job command {}", name));
}

core::Result<const EcosystemClientSnippets*> client_snippets_for(const EcosystemRegistration& registration) {
  if (registration.client_snippets) return registration.client_snippets.get();
  return core::fail(fmt::format("ecosystem {} does not provide client snippets", registration.id()));
}

const CacheMaintenance* EcosystemRegistry::cache_maintenance(std::string_view ecosystem) const {
  const ServiceMap& map = services_.registrar.map(ServiceKind::kCacheMaintenance);
  auto it = map.find(ecosystem);
  return it == map.end() ? nullptr : dynamic_cast<const CacheMaintenance*>(it->second.get());
}

storage::meta::BlobReferenceDrivers EcosystemRegistry::blob_reference_drivers() const {
  storage::meta::BlobReferenceDrivers out;
  for (const auto& [ecosystem, service] : services_.registrar.map(ServiceKind::kBlobReferences)) {
    if (auto driver = std::dynamic_pointer_cast<const storage::meta::BlobReferenceDriver>(service)) {
      out.emplace(ecosystem, std::move(driver));
    }
  }
  return out;
}

}  // namespace didiz::index
