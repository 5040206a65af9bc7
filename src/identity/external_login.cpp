#include "identity/external_login.hpp"

#include <algorithm>

namespace didiz::identity {
namespace {

using Kind = core::codec::Value::Kind;

const core::codec::Value* find(const std::map<std::string, core::codec::Value>& claims, const std::string& name) {
  auto it = claims.find(name);
  return it == claims.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<ExternalLogin> map_external_login(const ClaimMapping& provider,
                                                const std::map<std::string, core::codec::Value>& claims) {
  if (claims.empty()) return std::nullopt;
  const auto* subject = find(claims, provider.subject_claim);
  if (subject == nullptr || subject->kind() != Kind::kString) return std::nullopt;
  const auto* display = find(claims, provider.display_name_claim);
  const std::string& display_text =
      display != nullptr && display->kind() == Kind::kString ? display->as_string() : subject->as_string();

  std::vector<std::string> groups;
  if (provider.groups_claim) {
    if (const auto* value = find(claims, *provider.groups_claim)) {
      auto add = [&](const std::string& g) {
        auto checked = validate_external_group(g);
        if (!checked) return false;
        groups.push_back(std::move(*checked));
        return true;
      };
      if (value->kind() == Kind::kString) {
        if (!add(value->as_string())) return std::nullopt;
      } else if (value->kind() == Kind::kArray) {
        for (const auto& item : value->as_array()) {
          if (item.kind() != Kind::kString || !add(item.as_string())) return std::nullopt;
        }
      } else {
        return std::nullopt;
      }
    }
  }
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());

  auto checked_subject = validate_external_subject(subject->as_string());
  if (!checked_subject) return std::nullopt;
  auto name = canonical_user_name(display_text);
  if (!name) return std::nullopt;
  if (groups.size() > kMaxExternalGroups) return std::nullopt;
  return ExternalLogin{ExternalIdentity{provider.provider_id, std::move(*checked_subject)}, std::move(*name),
                       std::move(groups)};
}

}  // namespace didiz::identity
