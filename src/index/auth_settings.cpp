#include "index/auth_settings.hpp"

#include <algorithm>
#include <vector>

namespace didiz::index {
namespace {

void put(core::codec::TomlTable& table, const core::codec::TomlEntry& entry) {
  if (auto* existing = table.find(entry.key)) {
    existing->value = entry.value;
    return;
  }
  table.insert(entry);
}

std::span<const std::string> owned_keys(const AuthExtensionSlot& slot) {
  if (!slot.owned) return {};
  return slot.owned->keys;
}

}  // namespace

core::Status check_auth_fields(const EcosystemRegistry& registry, const core::codec::TomlTable& entries) {
  for (const auto& entry : entries.entries()) {
    if (!registry.auth_fields().contains(entry.key)) return core::fail("auth: unknown field `" + entry.key + "`");
  }
  return {};
}

core::codec::TomlTable merge_auth_settings(std::span<const EcosystemRegistration> registrations,
                                           const core::codec::TomlTable& entries) {
  std::vector<core::codec::TomlEntry> defaults;
  for (const auto& r : registrations) {
    if (!r.auth_extension || !r.auth_extension->owned || !r.auth_extension->owned->defaults) continue;
    const auto table = r.auth_extension->owned->defaults();
    defaults.insert(defaults.end(), table.entries().begin(), table.entries().end());
  }
  std::stable_sort(defaults.begin(), defaults.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  core::codec::TomlTable merged;
  for (const auto& entry : defaults) put(merged, entry);  // the last of one key wins
  for (const auto& entry : entries.entries()) put(merged, entry);
  return merged;
}

core::codec::TomlTable auth_settings_for_keys(const core::codec::TomlTable& settings,
                                              std::span<const std::string> keys) {
  core::codec::TomlTable out;
  for (const auto& entry : settings.entries()) {
    if (std::find(keys.begin(), keys.end(), entry.key) != keys.end()) out.insert(entry);
  }
  return out;
}

core::Status validate_auth_extensions(const EcosystemRegistry& registry, const core::codec::TomlTable& entries,
                                      const AuthValidationFacts& facts) {
  if (auto checked = check_auth_fields(registry, entries); !checked) return checked;
  const auto effective = merge_auth_settings(registry.registrations(), entries);
  for (const auto& r : registry.registrations()) {
    if (!r.auth_extension) continue;
    const auto own = auth_settings_for_keys(effective, owned_keys(*r.auth_extension));
    const config::resolve::AuthExtensionInput input{own, facts.indexes, facts.token_ttl_secs, facts.has_signing_key};
    if (auto failure = r.auth_extension->extension->validate(input)) return core::fail(*failure);
  }
  return {};
}

core::Status install_auth_extensions(std::span<const EcosystemRegistration> registrations,
                                     AuthInstallContext& context, const core::codec::TomlTable& entries) {
  const auto effective = merge_auth_settings(registrations, entries);
  for (const auto& r : registrations) {
    if (!r.auth_extension) continue;
    const auto own = auth_settings_for_keys(effective, owned_keys(*r.auth_extension));
    if (auto failure = r.auth_extension->extension->install(context, own)) return core::fail(*failure);
  }
  return {};
}

}  // namespace didiz::index
