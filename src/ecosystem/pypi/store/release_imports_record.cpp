#include "ecosystem/pypi/store/release_imports_record.hpp"

namespace didiz::pypi {

core::codec::DecodeResult<ImportProjection> deserialize_import_projection(std::string_view bytes) {
  return core::codec::read_json<ImportProjection>(bytes);
}
std::string serialize_release_imports(const ReleaseImports& summary) { return core::codec::write_json(summary); }
core::codec::DecodeResult<ReleaseImports> deserialize_release_imports(std::string_view bytes) {
  return core::codec::read_json<ReleaseImports>(bytes);
}

}  // namespace didiz::pypi
