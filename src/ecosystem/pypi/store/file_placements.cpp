#include "ecosystem/pypi/store/file_placements.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/invariant.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaStore;
using storage::meta::content::ArtifactPlacement;
namespace tables = storage::meta::tables;

std::expected<std::vector<FilePlacementSnapshot>, FilePlacementError> snapshot_file_placements(
    const MetaStore& store, const std::vector<FilePlacementRequest>& requests) {
  std::vector<FilePlacementSnapshot> out;
  if (requests.empty()) return out;
  auto fail = [](std::string_view filename, MetaError e) {
    return std::unexpected(FilePlacementError{std::string(filename), std::move(e)});
  };
  const std::string_view first = requests.front().filename;

  std::vector<std::pair<std::size_t, std::string>> keys;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].owner) keys.emplace_back(i, file_url_key(*requests[i].owner, requests[i].project, requests[i].sha256));
  }
  std::vector<std::string_view> digests;
  digests.reserve(requests.size());
  for (const auto& r : requests) digests.push_back(r.sha256);
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());

  std::vector<std::optional<std::string>> values(keys.size());
  std::unordered_map<std::string_view, ArtifactPlacement> placements;
  placements.reserve(digests.size());
  {
    auto txn = store.begin_read();
    if (!txn) return fail(first, std::move(txn.error()));
    auto driver = txn->open_table(tables::kDriverKv);
    if (!driver) return fail(first, std::move(driver.error()));
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!*driver) break;  // no table, no rows
      auto value = (*driver)->get(keys[k].second);
      if (!value) return fail(requests[keys[k].first].filename, std::move(value.error()));
      values[k] = std::move(*value);
    }
    auto placement_table = txn->open_table(tables::kArtifactPlacement);
    if (!placement_table) return fail(first, std::move(placement_table.error()));
    if (*placement_table) {
      for (std::string_view digest : digests) {
        auto named = [&]() -> std::string_view {
          for (const auto& r : requests) {
            if (r.sha256 == digest) return r.filename;
          }
          core::invariant_failed("snapshot placement errors retain a requested digest");
        };
        auto row = (*placement_table)->get(digest);
        if (!row) return fail(named(), std::move(row.error()));
        if (!*row) continue;
        auto placement = ArtifactPlacement::deserialize(**row);
        if (!placement) return fail(named(), std::move(placement.error()));
        placements.emplace(digest, *placement);
      }
    }
  }

  out.resize(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (auto it = placements.find(requests[i].sha256); it != placements.end()) out[i].placement = it->second;
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!values[k]) continue;
    const auto& [position, key] = keys[k];
    auto text = storage::meta::decode_driver_record_text(key, *values[k]);
    if (!text) return fail(requests[position].filename, std::move(text.error()));
    auto record = decode_file_url_record(key, *text);
    if (!record) return fail(requests[position].filename, std::move(record.error()));
    out[position].record = std::move(*record);
  }
  return out;
}

}  // namespace didiz::pypi
