#include "storage/meta/content/enum_readers.hpp"

namespace didiz::storage::meta::content {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ServerMutationTag>) {
  return codec::unit_enum<ServerMutationTag>("ServerMutationTag", "digest-revocation");
}

codec::DecodeResult<JobRunState> read_job_run_state(std::string_view json) {
  return codec::read_json<JobRunState>(json);
}

codec::DecodeResult<ServerMutationTag> read_server_mutation_tag(const codec::Value& value) {
  // The tag is a bare string; the one-member object form of other enumerations
  // is not a tag, so anything but a string fails as a string would.
  if (value.kind() != codec::Value::Kind::kString) {
    auto as_string = codec::read_value<std::string>(value);
    return std::unexpected(std::move(as_string.error()));
  }
  return codec::read_value<ServerMutationTag>(value);
}

}  // namespace didiz::storage::meta::content
