#include "ecosystem/pypi/store/release_ranking.hpp"

#include <algorithm>

namespace didiz::pypi {

ReleaseVersionKey release_version_key(std::string_view text) {
  auto parsed = Version::parse(text);
  if (parsed) return std::move(*parsed);
  return std::string(text);
}

std::optional<ReleaseRankingKey> release_ranking_key(const ReleaseMap& releases, std::string_view text) {
  auto it = releases.find(release_version_key(text));
  if (it == releases.end()) return std::nullopt;
  ReleaseRankingKey key;
  key.has_unyanked_file = std::any_of(it->second.begin(), it->second.end(),
                                      [](const IncomingFile& f) { return !f.yanked.is_yanked(); });
  if (const auto* v = std::get_if<Version>(&it->first)) {
    key.version = *v;
    key.is_final = !v->is_prerelease();
  }
  key.text = std::string(text);
  return key;
}

bool ranks_below(const ReleaseRankingKey& a, const ReleaseRankingKey& b) {
  if (a.has_unyanked_file != b.has_unyanked_file) return b.has_unyanked_file;
  if (a.is_final != b.is_final) return b.is_final;
  if (a.version.has_value() != b.version.has_value()) return b.version.has_value();
  if (a.version && *a.version != *b.version) return *a.version < *b.version;
  return a.text < b.text;
}

}  // namespace didiz::pypi
