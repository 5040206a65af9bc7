// The `[blob]` backend: the local file system or an S3 bucket with its checked settings.

#include <utility>

#include "config/resolve/config_error.hpp"
#include "config/resolve/sections.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"

namespace didiz::config::resolve {
namespace {

constexpr std::uint64_t kMinPartSize = 5ull * 1024 * 1024;
constexpr std::uint64_t kMaxPartSize = 5ull * 1024 * 1024 * 1024;

std::string trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

core::Result<S3Config> build_s3_config(model::RawS3Blob raw) {
  const auto fail = [](std::string_view reason) { return std::unexpected(config_error::blob(reason)); };
  if (raw.bucket.empty()) return fail("s3 bucket must not be empty");
  if (raw.region.empty()) return fail("s3 region must not be empty");
  // Both reach host names and signed requests, which the system would cut at a NUL.
  if (raw.bucket.find('\0') != std::string::npos) return fail("s3 bucket must not contain a NUL character");
  if (raw.region.find('\0') != std::string::npos) return fail("s3 region must not contain a NUL character");
  auto endpoint = core::url::Url::parse(raw.endpoint);
  if (!endpoint) return fail("s3 endpoint is not a valid URL: " + endpoint.error().message());
  if (endpoint->scheme() != "https" && endpoint->scheme() != "http") return fail("s3 endpoint must use http or https");
  if (endpoint->has_credentials() || endpoint->query() || endpoint->fragment()) {
    return fail("s3 endpoint must not contain credentials, a query, or a fragment");
  }
  std::string href = endpoint->href();
  if (endpoint->path().empty() || endpoint->path().back() != '/') {
    // No query or fragment is present, so the path ends the serialisation.
    href += '/';
  }
  S3Config out;
  out.endpoint = std::move(href);
  out.bucket = std::move(raw.bucket);
  out.region = std::move(raw.region);
  out.prefix = trim_slashes(raw.prefix.value_or(""));
  out.request_timeout = Seconds(static_cast<std::int64_t>(raw.timeout_secs.value_or(30)));
  out.max_retries = raw.max_retries.value_or(3);
  out.multipart_threshold = raw.multipart_threshold_bytes.value_or(16777216);
  out.part_size = raw.part_size_bytes.value_or(16777216);
  out.upload_concurrency = raw.upload_concurrency.value_or(4);
  out.path_style = raw.path_style.value_or(false);
  out.conditional_writes = raw.conditional_writes.value_or(true);
  out.checksum_writes = raw.checksum_writes.value_or(true);
  if (out.request_timeout.count() == 0) return fail("s3 request_timeout must be greater than zero");
  if (out.multipart_threshold == 0) return fail("s3 multipart_threshold must be greater than zero");
  if (out.upload_concurrency == 0) return fail("s3 upload_concurrency must be greater than zero");
  if (out.part_size < kMinPartSize || out.part_size > kMaxPartSize) {
    return fail("s3 part_size must be between 5 MiB and 5 GiB");
  }
  return out;
}

}  // namespace

core::Result<BlobStorageSetting> resolve_blob(model::RawBlobStorage raw) {
  if (std::holds_alternative<model::RawFilesystemBlob>(raw)) return FilesystemBlobs{};
  auto s3 = DIDIZ_TRY(build_s3_config(std::get<model::RawS3Blob>(std::move(raw))));
  return s3;
}

}  // namespace didiz::config::resolve
