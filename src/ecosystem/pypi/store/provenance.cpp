#include "ecosystem/pypi/store/provenance.hpp"

#include "ecosystem/pypi/store/parsed_value.hpp"

namespace didiz::pypi {

core::codec::DecodeResult<StoredProvenance> deserialize_stored_provenance(std::string_view bytes) {
  return core::codec::read_json<StoredProvenance>(bytes);
}

core::codec::DecodeResult<UploadStatement> deserialize_upload_statement(const core::codec::Value& value) {
  return core::codec::read_value<UploadStatement>(last_of_repeated_keys(value));
}

}  // namespace didiz::pypi
