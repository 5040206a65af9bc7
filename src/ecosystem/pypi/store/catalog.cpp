#include "ecosystem/pypi/store/catalog.hpp"

namespace didiz::pypi {

core::codec::DecodeResult<CatalogState> deserialize_catalog_state(const std::optional<std::string_view>& stored) {
  if (!stored) return CatalogState{};
  return core::codec::read_json<CatalogState>(*stored);
}

std::string serialize_catalog_state(const CatalogState& state) { return core::codec::write_json(state); }

core::codec::DecodeResult<RecentRecord> deserialize_recent_record(std::string_view bytes) {
  return core::codec::read_json<RecentRecord>(bytes);
}

std::string encode_recent_record(const RecentRecord& record) { return core::codec::write_json(record); }

}  // namespace didiz::pypi
