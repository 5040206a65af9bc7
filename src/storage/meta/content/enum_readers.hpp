#pragma once
// Readers of two enumerations whose records live elsewhere: the `state` of a
// stored job run and the `server-op` tag of a journalled server mutation. They
// fix which texts are accepted (byte for byte, case matters) and fail with the
// codec's own messages otherwise.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <string_view>

#include "core/codec/codec.hpp"
#include "storage/meta/records/job_run.hpp"

namespace didiz::storage::meta::content {

using meta::JobRunState;
// Reads a `state` value from JSON text: the word, or {"word":null}.
core::codec::DecodeResult<JobRunState> read_job_run_state(std::string_view json);

enum class ServerMutationTag : std::uint8_t { DigestRevocation };
// Reads the already parsed `server-op` member: only the string "digest-revocation".
core::codec::DecodeResult<ServerMutationTag> read_server_mutation_tag(const core::codec::Value& value);

}  // namespace didiz::storage::meta::content
