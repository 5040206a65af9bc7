#pragma once
// Raw record of the `[blob]` section: the blob store backend, named by the
// table's `backend` key beside the backend's own keys.
//
// `filesystem` takes no keys of its own and ignores any others; `s3` refuses
// keys outside its twelve. Validation fills the defaults and checks the values.
//
// Thread-safety: plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/codec/describe.hpp"

namespace didiz::config::model {

struct RawFilesystemBlob {};

constexpr auto describe(core::codec::Tag<RawFilesystemBlob>) {
  return core::codec::record<RawFilesystemBlob>("Filesystem");
}

struct RawS3Blob {
  std::string endpoint;
  std::string bucket;
  std::string region;
  std::optional<std::string> prefix;
  std::optional<bool> path_style;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::uint32_t> max_retries;
  std::optional<std::uint64_t> multipart_threshold_bytes;
  std::optional<std::uint64_t> part_size_bytes;
  std::optional<std::uint64_t> upload_concurrency;
  std::optional<bool> conditional_writes;
  std::optional<bool> checksum_writes;
};

constexpr auto describe(core::codec::Tag<RawS3Blob>) {
  using R = RawS3Blob;
  using core::codec::field;
  return core::codec::record<R>(
             "S3", field("endpoint", &R::endpoint), field("bucket", &R::bucket), field("region", &R::region),
             field("prefix", &R::prefix), field("path_style", &R::path_style),
             field("timeout_secs", &R::timeout_secs), field("max_retries", &R::max_retries),
             field("multipart_threshold_bytes", &R::multipart_threshold_bytes),
             field("part_size_bytes", &R::part_size_bytes), field("upload_concurrency", &R::upload_concurrency),
             field("conditional_writes", &R::conditional_writes), field("checksum_writes", &R::checksum_writes))
      .deny_unknown_fields();
}

using RawBlobStorage = std::variant<RawFilesystemBlob, RawS3Blob>;

// Found through the alternatives' namespace, which lookup searches for a variant.
constexpr auto describe(core::codec::Tag<RawBlobStorage>) {
  return core::codec::variant_enum<RawBlobStorage>("RawBlobStorage",
                                                   core::codec::alt("filesystem").named("Filesystem"),
                                                   core::codec::alt("s3").named("S3"))
      .internally_tagged("backend");
}

}  // namespace didiz::config::model
