#include "driver/status/quota_labels.hpp"

#include <limits>

namespace didiz::driver::status {

std::string quota_limit_label(const QuotaNouns& nouns, QuotaLimitKind kind) {
  switch (kind) {
    case QuotaLimitKind::kObjectSize: return std::string(nouns.object) + " size";
    case QuotaLimitKind::kScopeBytes: return std::string(nouns.scope) + " bytes";
    case QuotaLimitKind::kResources: return std::string(nouns.resources);
    case QuotaLimitKind::kRevisions: return std::string(nouns.revisions);
  }
  return {};
}

std::uint64_t quota_used(const storage::meta::QuotaValue& v) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return v.reserved > max - v.committed ? max : v.committed + v.reserved;
}

namespace {
std::optional<std::uint64_t> remaining(std::optional<std::uint64_t> limit, const storage::meta::QuotaValue& v) {
  if (!limit) return std::nullopt;
  const std::uint64_t used = quota_used(v);
  return used >= *limit ? 0 : *limit - used;
}
}  // namespace

QuotaReportEntry quota_report_entry(std::string route, std::string ecosystem, std::optional<std::uint64_t> byte_limit,
                                    std::optional<std::uint64_t> resource_limit, storage::meta::QuotaValue bytes,
                                    storage::meta::QuotaValue resources) {
  QuotaReportEntry e{std::move(route), std::move(ecosystem), byte_limit, resource_limit, bytes, resources,
                     remaining(byte_limit, bytes), remaining(resource_limit, resources)};
  return e;
}

}  // namespace didiz::driver::status
