#include "ecosystem/pypi/trusted_publishing/publisher_config.hpp"

#include <set>

#include "config/resolve/secret_source.hpp"
#include "core/try.hpp"

namespace didiz::pypi {

namespace {

using config::resolve::is_blank;

constexpr std::size_t kPublisherFields = 8;

bool has_blank_field(const PublisherConfig& p) {
  if (is_blank(p.id) || is_blank(p.issuer) || is_blank(p.repository) || is_blank(p.subject)) return true;
  if (p.projects.empty()) return true;
  for (const auto& project : p.projects) {
    if (is_blank(project)) return true;
  }
  if (p.attestation_identity && is_blank(*p.attestation_identity)) return true;
  for (const auto& [name, value] : p.attestation_claims) {
    if (is_blank(name) || is_blank(value)) return true;
  }
  // Attestation claims without an identity would be a policy nobody checks.
  return !p.attestation_identity && !p.attestation_claims.empty();
}

// The array form must give all eight fields: the reader would otherwise take a
// short array whose missing tail has defaults.
std::optional<std::string> wrong_array_length(const core::codec::TomlValue& value) {
  if (value.kind() != core::codec::TomlKind::kArray) return std::nullopt;
  for (const auto& element : value.as_array().items) {
    if (element.kind() != core::codec::TomlKind::kArray) continue;
    const std::size_t n = element.as_array().items.size();
    if (n != kPublisherFields) {
      return core::codec::msg::invalid_length(n, "struct PublisherConfig with 8 elements");
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<PublisherConfig>, core::codec::DecodeError> read_trusted_publishers(
    const core::codec::TomlTable& owned) {
  const core::codec::TomlEntry* entry = owned.find(kTrustedPublisherKey);
  if (entry == nullptr) return std::vector<PublisherConfig>{};
  if (auto wrong = wrong_array_length(entry->value)) {
    return std::unexpected(core::codec::DecodeError{std::move(*wrong), {}, {}, {}});
  }
  auto publishers = DIDIZ_TRY(core::codec::read_toml<std::vector<PublisherConfig>>(entry->value));
  for (const auto& p : publishers) {
    if (has_blank_field(p)) {
      return std::unexpected(core::codec::DecodeError{std::string(kTrustedPublisherBlank), {}, {}, {}});
    }
  }
  return publishers;
}

bool index_accepts_trusted_publishing(const config::resolve::ResolvedIndex&) {
  // Trusted publishing is enabled per index by a setting of the publishing
  // runtime, which no index can carry yet.
  return false;
}

std::optional<std::string> validate_trusted_publishers(const config::resolve::AuthExtensionInput& input) {
  auto publishers = read_trusted_publishers(input.owned);
  if (!publishers) return std::move(publishers.error().message);
  if (publishers->empty()) return std::nullopt;
  std::set<std::string_view> ids;
  for (const auto& p : *publishers) {
    if (!ids.insert(p.id).second) return "trusted publisher " + p.id + ": publisher IDs must be unique";
  }
  for (const auto& p : *publishers) {
    bool found = false;
    for (const auto& index : input.indexes) {
      if (index.name == p.repository && index.ecosystem == "pypi" && index_accepts_trusted_publishing(index)) {
        found = true;
        break;
      }
    }
    if (!found) return "trusted publisher " + p.id + ": repository must name a writable index with trusted publishing support";
  }
  if (!input.has_signing_key) return std::string(kTrustedPublisherSigningKey);
  return std::nullopt;
}

}  // namespace didiz::pypi
