#pragma once
// The facts by which the per-project JSON API picks a project's current
// release: whether the release has a file that is not yanked, whether it is
// final, its parsed version and its text.
//
// Callers compare keys by those four in that order (a parsed version above
// none, texts byte-wise) and keep the greatest.
//
// Pure functions; safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecosystem/pypi/simple/incoming_file.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

// A parsed version, or the text of one that does not parse; the two never
// compare equal.
using ReleaseVersionKey = std::variant<Version, std::string>;
ReleaseVersionKey release_version_key(std::string_view text);
using ReleaseMap = std::map<ReleaseVersionKey, std::vector<IncomingFile>>;

struct ReleaseRankingKey {
  bool has_unyanked_file = false;
  bool is_final = false;  // parsed, neither pre- nor development release
  std::optional<Version> version;
  std::string text;
};

// None when the map has no release under the text's key.
std::optional<ReleaseRankingKey> release_ranking_key(const ReleaseMap& releases, std::string_view text);

// The ordering: unyanked file, final, version (parsed above none), text.
bool ranks_below(const ReleaseRankingKey& a, const ReleaseRankingKey& b);

}  // namespace didiz::pypi
