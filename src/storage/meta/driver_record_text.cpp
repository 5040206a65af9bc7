#include "storage/meta/driver_record_text.hpp"

#include "core/text/utf8.hpp"

namespace didiz::storage::meta {

MetaResult<std::string_view> decode_driver_record_text(std::string_view key, std::string_view value) {
  if (!core::text::is_valid_utf8(value)) {
    return std::unexpected(MetaError::driver_record_utf8(key, "invalid utf-8 sequence"));
  }
  return value;
}

}  // namespace didiz::storage::meta
