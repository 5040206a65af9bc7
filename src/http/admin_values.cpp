#include "http/admin_values.hpp"

namespace didiz::http {

core::codec::DecodeResult<UpdateBody> read_update_body(std::string_view body) {
  return core::codec::read_json<UpdateBody>(body);
}

}  // namespace didiz::http
