#pragma once
// PypiError: the one failure type of the Python index adapter.
//
// Every operation of the adapter that can fail (page read-through, project
// resolution, downloads, metadata and provenance, uploads, release changes,
// catalogs, archive inspection) reports a PypiError. Each variant fixes three
// renderings:
//   - display(): the diagnostic text, for logs and error chains;
//   - client_text(): what an installer or publisher reads in the plain-text
//     error body (other wording, the bare payload or a prefix naming the layer
//     that failed for most variants);
//   - status_code(): the HTTP status; for Parse it depends on the operation
//     that failed ("upload storage", "file removal" and "promotion" are 500,
//     every other phrase 502; the comparison is exact and case-sensitive).
// FileNotFound and ArtifactRevoked look the same to clients (404, same text);
// only the diagnostic text tells them apart.
//
// Variants wrapping another component's error (Meta, Blob, Upstream, Parse,
// Simple, Quota) are transparent: to_error() gives the wrapped error's own
// cause as the cause, never the wrapped error itself. Other variants have no
// cause.
//
// Thread-safety: a plain value; owns its texts and wrapped errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "archive/error.hpp"
#include "core/codec/decode_error.hpp"
#include "core/error.hpp"
#include "ecosystem/pypi/policy/publication_policy.hpp"
#include "ecosystem/pypi/simple/page_stream.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"
#include "ecosystem/pypi/store/store_error.hpp"
#include "storage/blob/error.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/records/quota_usage.hpp"
#include "upstream/error.hpp"

namespace didiz::pypi {

// The policy denial a Policy error carries: the stage, the resource (project),
// the artifact (file) and group (version) when known, the rule and field, and
// the rule's message (`message` is the denial's reason).
using PolicyDenial = PolicyViolation;

// The context of an error response: the operation phrase ("project detail",
// "upload storage", ...) and what the operation was about.
struct ErrorResponseContext {
  std::string operation;
  std::optional<std::string> index;
  std::optional<std::string> project;
  std::optional<std::string> digest;
  std::optional<std::string> file;
};

// What an offline index has no cached copy of.
enum class OfflineItem : std::uint8_t { kProjectPage, kFile, kMetadata };

namespace pypi_error {
struct Meta { storage::meta::MetaError error; };
struct Blob { storage::blob::BlobError error; };
struct Upstream { upstream::UpstreamError error; };
struct Parse { core::codec::DecodeError error; };
struct Simple { SimpleParseError error; };
struct Archive { archive::ArchiveError error; };
struct Unavailable {};
struct InvalidProvenance {};
struct AdvertisedMetadataMismatch {};
struct InvalidMetadata { std::string reason; };
struct OfflineMissing { OfflineItem item; };
struct NotVolatile {};
struct AuthoritySuperseded {};
struct FileNotFound {};
struct ArtifactRevoked {};
struct FileExists { std::string filename; };
struct ProvenanceMismatch { std::string filename; };
struct ReleaseImports { std::string detail; };
struct ConcurrentChange { std::string message; };
struct MissingSha256 { std::string filename; };
struct NoPromotableFiles { std::string source_index; std::string project; std::string version; };
struct Stream { std::string detail; };
struct RateLimited { std::uint64_t retry_after = 0; };
struct UpstreamRateLimited { std::optional<std::string> retry_after; };
struct VirtualIndexCycle { std::string cycle; };
struct Policy { PolicyDenial denial; };
struct Quota { storage::meta::QuotaError error; };
struct QuotaDenied { std::string message; };
}  // namespace pypi_error

class PypiError {
 public:
  // Declaration order; kind() is the index of the payload.
  enum class Kind : std::uint8_t {
    Meta,
    Blob,
    Upstream,
    Parse,
    Simple,
    Archive,
    Unavailable,
    InvalidProvenance,
    AdvertisedMetadataMismatch,
    InvalidMetadata,
    OfflineMissing,
    NotVolatile,
    AuthoritySuperseded,
    FileNotFound,
    ArtifactRevoked,
    FileExists,
    ProvenanceMismatch,
    ReleaseImports,
    ConcurrentChange,
    MissingSha256,
    NoPromotableFiles,
    Stream,
    RateLimited,
    UpstreamRateLimited,
    VirtualIndexCycle,
    Policy,
    Quota,
    QuotaDenied,
  };

  using Payload =
      std::variant<pypi_error::Meta, pypi_error::Blob, pypi_error::Upstream, pypi_error::Parse, pypi_error::Simple,
                   pypi_error::Archive, pypi_error::Unavailable, pypi_error::InvalidProvenance,
                   pypi_error::AdvertisedMetadataMismatch, pypi_error::InvalidMetadata, pypi_error::OfflineMissing,
                   pypi_error::NotVolatile, pypi_error::AuthoritySuperseded, pypi_error::FileNotFound,
                   pypi_error::ArtifactRevoked, pypi_error::FileExists, pypi_error::ProvenanceMismatch,
                   pypi_error::ReleaseImports, pypi_error::ConcurrentChange, pypi_error::MissingSha256,
                   pypi_error::NoPromotableFiles, pypi_error::Stream, pypi_error::RateLimited,
                   pypi_error::UpstreamRateLimited, pypi_error::VirtualIndexCycle, pypi_error::Policy,
                   pypi_error::Quota, pypi_error::QuotaDenied>;

  // Any payload converts: PypiError(pypi_error::FileExists{"a.whl"}).
  template <class P>
    requires std::is_constructible_v<Payload, P&&>
  PypiError(P&& payload) : payload_(std::forward<P>(payload)) {}  // NOLINT: implicit on purpose

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The payload of variant P, or nullptr.
  template <class P>
  const P* get() const {
    return std::get_if<P>(&payload_);
  }

  // The diagnostic text.
  std::string display() const;
  // The text clients read after the context in the error body.
  std::string client_text() const;
  // The HTTP status; only the operation phrase of `context` is read, and only
  // for Parse.
  std::uint16_t status_code(const ErrorResponseContext& context) const;
  // The variant name ("FileExists", ...).
  std::string_view variant_name() const;
  // The variant name with its payload: FileExists("a.whl"),
  // RateLimited { retry_after: 30 }, Unavailable.
  std::string debug() const;
  // Kind "pypi.<variant name>", message display(), and for the transparent
  // wrappers the wrapped error's own cause.
  core::Error to_error() const;

 private:
  Payload payload_;
};

template <class T>
using PypiResult = std::expected<T, PypiError>;
using PypiStatus = std::expected<void, PypiError>;

// The plain-text body of an error response for every variant but Policy (whose
// body is the JSON denial): the operation phrase, then " on index ", " for
// project ", " for file " with the quoted names and " with digest " with the
// digest as given, each only when the context names one, then ": " and the
// client text.
std::string error_response_text(const PypiError& error, const ErrorResponseContext& context);

// The retry-after header an error response carries: the seconds of
// RateLimited, the upstream's text of UpstreamRateLimited when it is a valid
// header value, none otherwise.
std::optional<std::string> error_retry_after(const PypiError& error);

// Conversions of lower errors met on the adapter's roads.
PypiError didiz_convert_error(storage::meta::MetaError&& e, std::type_identity<PypiError>);
PypiError didiz_convert_error(storage::blob::BlobError&& e, std::type_identity<PypiError>);
PypiError didiz_convert_error(upstream::UpstreamError&& e, std::type_identity<PypiError>);
PypiError didiz_convert_error(core::codec::DecodeError&& e, std::type_identity<PypiError>);
PypiError didiz_convert_error(SimpleParseError&& e, std::type_identity<PypiError>);
PypiError didiz_convert_error(archive::ArchiveError&& e, std::type_identity<PypiError>);
PypiError didiz_convert_error(storage::meta::QuotaError&& e, std::type_identity<PypiError>);
// A table operation's failure is a metadata store failure with its text.
PypiError didiz_convert_error(PypiStoreError&& e, std::type_identity<PypiError>);
// A page rewrite's failure: malformed JSON is Parse, a page the Simple API
// model rejects is Simple, an unfinished, trailing, non-object or oversized
// document is Unavailable.
PypiError didiz_convert_error(PageStreamError&& e, std::type_identity<PypiError>);
inline core::Error didiz_convert_error(PypiError&& e, std::type_identity<core::Error>) { return e.to_error(); }

}  // namespace didiz::pypi
