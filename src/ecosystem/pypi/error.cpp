#include "ecosystem/pypi/error.hpp"

#include <fmt/format.h>

#include <array>

#include "core/quote.hpp"

namespace didiz::pypi {

namespace {

namespace e = pypi_error;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

constexpr std::array<std::string_view, 28> kVariantNames = {
    "Meta",
    "Blob",
    "Upstream",
    "Parse",
    "Simple",
    "Archive",
    "Unavailable",
    "InvalidProvenance",
    "AdvertisedMetadataMismatch",
    "InvalidMetadata",
    "OfflineMissing",
    "NotVolatile",
    "AuthoritySuperseded",
    "FileNotFound",
    "ArtifactRevoked",
    "FileExists",
    "ProvenanceMismatch",
    "ReleaseImports",
    "ConcurrentChange",
    "MissingSha256",
    "NoPromotableFiles",
    "Stream",
    "RateLimited",
    "UpstreamRateLimited",
    "VirtualIndexCycle",
    "Policy",
    "Quota",
    "QuotaDenied",
};
static_assert(kVariantNames.size() == std::variant_size_v<PypiError::Payload>);

constexpr std::string_view kNotFoundClientText = "no matching cached file or upstream source was found";

std::string_view offline_item_text(OfflineItem item) {
  switch (item) {
    case OfflineItem::kProjectPage: return "project page";
    case OfflineItem::kFile: return "file";
    case OfflineItem::kMetadata: return "metadata";
  }
  return "project page";
}

// Every occurrence of `from` replaced by `to`, left to right, without
// rescanning replaced text.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string blob_text(const storage::blob::BlobError& b) { return b.to_string(); }

// A field value may carry visible ASCII, blanks, tabs and bytes past ASCII; no
// controls, and no blank at either end.
bool is_valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  if (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t')) return false;
  return true;
}

std::optional<core::Error> simple_cause(const SimpleParseError& s) {
  switch (s.kind) {
    case SimpleParseError::Kind::Json: return s.json.to_error();
    case SimpleParseError::Kind::Html: return core::Error(s.text);
    default: return std::nullopt;
  }
}

std::optional<core::Error> cause_of(const core::Error& wrapped) {
  if (const core::Error* c = wrapped.cause()) return *c;
  return std::nullopt;
}

}  // namespace

std::string_view PypiError::variant_name() const { return kVariantNames[payload_.index()]; }

std::string PypiError::display() const {
  return std::visit(
      Overload{
          [](const e::Meta& p) { return p.error.text(); },
          [](const e::Blob& p) { return blob_text(p.error); },
          [](const e::Upstream& p) { return p.error.display(); },
          [](const e::Parse& p) { return p.error.display(); },
          [](const e::Simple& p) { return p.error.message(); },
          [](const e::Archive& p) { return p.error.message(); },
          [](const e::Unavailable&) { return std::string("upstream unreachable and nothing cached"); },
          [](const e::InvalidProvenance&) {
            return std::string("upstream provenance is not a PEP 740 attestation document");
          },
          [](const e::AdvertisedMetadataMismatch&) {
            return std::string("the artifact's own metadata does not match the advertised sidecar digest");
          },
          [](const e::InvalidMetadata& p) { return "selected release metadata is invalid: " + p.reason; },
          [](const e::OfflineMissing& p) {
            return fmt::format("offline mode has no cached {}", offline_item_text(p.item));
          },
          [](const e::NotVolatile&) { return std::string("index is not volatile; delete is disabled"); },
          [](const e::AuthoritySuperseded&) {
            return std::string("a newer authority epoch superseded this control");
          },
          [](const e::FileNotFound&) { return std::string("no known source for this file"); },
          [](const e::ArtifactRevoked&) { return std::string("artifact is revoked"); },
          [](const e::FileExists& p) { return "file already exists: " + p.filename; },
          [](const e::ProvenanceMismatch& p) {
            return "file already exists with different attestations: " + p.filename;
          },
          [](const e::ReleaseImports& p) {
            return "release import declarations are incomplete or inconsistent: " + p.detail;
          },
          [](const e::ConcurrentChange& p) { return p.message; },
          [](const e::MissingSha256& p) { return "file record lacks sha256: " + p.filename; },
          [](const e::NoPromotableFiles& p) {
            return fmt::format("no uploaded files matched source {}, project {}, version {}", p.source_index,
                               p.project, p.version);
          },
          [](const e::Stream& p) { return "file stream failed: " + p.detail; },
          [](const e::RateLimited& p) {
            return fmt::format("rate limit exceeded; retry after {} seconds", p.retry_after);
          },
          [](const e::UpstreamRateLimited&) { return std::string("upstream rate limit exceeded"); },
          [](const e::VirtualIndexCycle& p) { return "virtual index composition cycle: " + p.cycle; },
          [](const e::Policy& p) { return p.denial.message; },
          [](const e::Quota& p) { return p.error.text(); },
          [](const e::QuotaDenied& p) { return p.message; },
      },
      payload_);
}

std::string PypiError::client_text() const {
  return std::visit(
      Overload{
          [](const e::Meta& p) { return "metadata store error: " + p.error.text(); },
          [](const e::Blob& p) { return "blob store error: " + blob_text(p.error); },
          [](const e::Upstream& p) { return p.error.describe(); },
          [](const e::Parse& p) { return "simple API document could not be parsed: " + p.error.display(); },
          [](const e::Simple& p) { return "unsupported simple API response: " + p.error.message(); },
          [](const e::Unavailable&) { return std::string("upstream is unavailable and no cached page exists"); },
          [](const e::AdvertisedMetadataMismatch&) {
            return std::string("the index advertised a metadata digest the artifact's own metadata does not match");
          },
          [](const e::InvalidMetadata& p) { return p.reason; },
          [](const e::AuthoritySuperseded&) {
            return std::string("the project's authority advanced to a newer epoch; retry this control");
          },
          [](const e::FileNotFound&) { return std::string(kNotFoundClientText); },
          [](const e::ArtifactRevoked&) { return std::string(kNotFoundClientText); },
          [](const e::FileExists& p) { return fmt::format("file {} already exists with different content", p.filename); },
          [](const e::ProvenanceMismatch& p) {
            return fmt::format("file {} already exists with different attestations", p.filename);
          },
          [](const e::ReleaseImports& p) { return p.detail; },
          [](const e::MissingSha256& p) { return fmt::format("uploaded file {} has no sha256 hash", p.filename); },
          [](const e::NoPromotableFiles& p) {
            return fmt::format("no uploaded files on source {} match project {} version {}", p.source_index,
                               p.project, p.version);
          },
          [](const e::Policy& p) {
            return replace_all(replace_all(p.denial.message, "resource ", "project "), "artifact ", "file ");
          },
          [](const e::Quota& p) { return "quota accounting error: " + p.error.text(); },
          // The rest show clients their diagnostic text.
          [this](const auto&) { return display(); },
      },
      payload_);
}

std::uint16_t PypiError::status_code(const ErrorResponseContext& context) const {
  switch (kind()) {
    case Kind::ReleaseImports:
      return 400;
    case Kind::NotVolatile:
    case Kind::Policy:
    case Kind::QuotaDenied:
      return 403;
    case Kind::FileNotFound:
    case Kind::ArtifactRevoked:
    case Kind::NoPromotableFiles:
      return 404;
    case Kind::AuthoritySuperseded:
    case Kind::FileExists:
    case Kind::ProvenanceMismatch:
    case Kind::ConcurrentChange:
      return 409;
    case Kind::RateLimited:
    case Kind::UpstreamRateLimited:
      return 429;
    case Kind::Meta:
    case Kind::Blob:
    case Kind::MissingSha256:
    case Kind::VirtualIndexCycle:
    case Kind::Quota:
      return 500;
    case Kind::Parse: {
      // A document the system wrote itself failing to read back is a server
      // fault; anything read from an upstream is a gateway fault.
      const std::string& op = context.operation;
      if (op == "upload storage" || op == "file removal" || op == "promotion") return 500;
      return 502;
    }
    case Kind::Upstream:
    case Kind::Simple:
    case Kind::Archive:
    case Kind::Unavailable:
    case Kind::InvalidProvenance:
    case Kind::AdvertisedMetadataMismatch:
    case Kind::InvalidMetadata:
    case Kind::Stream:
      return 502;
    case Kind::OfflineMissing:
      return 503;
  }
  return 500;
}

std::string PypiError::debug() const {
  std::string name(variant_name());
  auto tuple = [&](std::string_view inner) { return fmt::format("{}({})", name, inner); };
  auto quoted = [&](std::string_view text) { return tuple(core::debug_quote(text)); };
  return std::visit(
      Overload{
          [&](const e::Meta& p) { return quoted(p.error.text()); },
          [&](const e::Blob& p) { return tuple(p.error.debug_string()); },
          [&](const e::Upstream& p) { return tuple(p.error.debug()); },
          [&](const e::Parse& p) { return quoted(p.error.display()); },
          [&](const e::Simple& p) { return quoted(p.error.message()); },
          [&](const e::Archive& p) { return quoted(p.error.message()); },
          [&](const e::InvalidMetadata& p) { return quoted(p.reason); },
          [&](const e::OfflineMissing& p) { return quoted(offline_item_text(p.item)); },
          [&](const e::FileExists& p) { return quoted(p.filename); },
          [&](const e::ProvenanceMismatch& p) { return quoted(p.filename); },
          [&](const e::ReleaseImports& p) { return quoted(p.detail); },
          [&](const e::ConcurrentChange& p) { return quoted(p.message); },
          [&](const e::MissingSha256& p) { return quoted(p.filename); },
          [&](const e::NoPromotableFiles& p) {
            return fmt::format("{} {{ source_index: {}, project: {}, version: {} }}", name,
                               core::debug_quote(p.source_index), core::debug_quote(p.project),
                               core::debug_quote(p.version));
          },
          [&](const e::Stream& p) { return quoted(p.detail); },
          [&](const e::RateLimited& p) { return fmt::format("{} {{ retry_after: {} }}", name, p.retry_after); },
          [&](const e::UpstreamRateLimited& p) {
            return fmt::format("{} {{ retry_after: {} }}", name,
                               p.retry_after ? "Some(" + core::debug_quote(*p.retry_after) + ")" : "None");
          },
          [&](const e::VirtualIndexCycle& p) { return quoted(p.cycle); },
          [&](const e::Policy& p) {
            return tuple(fmt::format("PolicyDenial {{ action: {}, resource: {}, rule: {}, field: {}, reason: {} }}",
                                     policy_action_text(p.denial.action), core::debug_quote(p.denial.resource),
                                     core::debug_quote(p.denial.rule), core::debug_quote(p.denial.field),
                                     core::debug_quote(p.denial.message)));
          },
          [&](const e::Quota& p) { return quoted(p.error.text()); },
          [&](const e::QuotaDenied& p) { return quoted(p.message); },
          [&](const auto&) { return name; },
      },
      payload_);
}

core::Error PypiError::to_error() const {
  std::optional<core::Error> cause = std::visit(
      Overload{
          [](const e::Meta& p) { return cause_of(p.error.to_error()); },
          [](const e::Blob& p) { return cause_of(p.error.to_error()); },
          [](const e::Upstream& p) { return cause_of(p.error.to_error()); },
          // The reader works on bytes in memory: no I/O error stands behind it.
          [](const e::Parse&) { return std::optional<core::Error>(); },
          [](const e::Simple& p) { return simple_cause(p.error); },
          [](const e::Quota& p) { return cause_of(p.error.to_error()); },
          [](const auto&) { return std::optional<core::Error>(); },
      },
      payload_);
  std::string kind = fmt::format("pypi.{}", variant_name());
  if (cause) return core::Error(display(), std::move(*cause), std::move(kind));
  return core::Error(display(), std::move(kind));
}

std::string error_response_text(const PypiError& error, const ErrorResponseContext& context) {
  std::string out = context.operation;
  if (context.index) out += " on index " + core::debug_quote(*context.index);
  if (context.project) out += " for project " + core::debug_quote(*context.project);
  if (context.file) out += " for file " + core::debug_quote(*context.file);
  if (context.digest) out += " with digest " + *context.digest;
  out += ": ";
  out += error.client_text();
  return out;
}

std::optional<std::string> error_retry_after(const PypiError& error) {
  if (const auto* r = error.get<e::RateLimited>()) return std::to_string(r->retry_after);
  if (const auto* u = error.get<e::UpstreamRateLimited>()) {
    if (u->retry_after && is_valid_header_value(*u->retry_after)) return *u->retry_after;
  }
  return std::nullopt;
}

PypiError didiz_convert_error(storage::meta::MetaError&& err, std::type_identity<PypiError>) {
  return e::Meta{std::move(err)};
}
PypiError didiz_convert_error(storage::blob::BlobError&& err, std::type_identity<PypiError>) {
  return e::Blob{std::move(err)};
}
PypiError didiz_convert_error(upstream::UpstreamError&& err, std::type_identity<PypiError>) {
  return e::Upstream{std::move(err)};
}
PypiError didiz_convert_error(core::codec::DecodeError&& err, std::type_identity<PypiError>) {
  return e::Parse{std::move(err)};
}
PypiError didiz_convert_error(SimpleParseError&& err, std::type_identity<PypiError>) {
  return e::Simple{std::move(err)};
}
PypiError didiz_convert_error(archive::ArchiveError&& err, std::type_identity<PypiError>) {
  return e::Archive{std::move(err)};
}
PypiError didiz_convert_error(storage::meta::QuotaError&& err, std::type_identity<PypiError>) {
  return e::Quota{std::move(err)};
}
PypiError didiz_convert_error(PypiStoreError&& err, std::type_identity<PypiError>) {
  return e::Meta{storage::meta::MetaError::storage(std::move(err.message))};
}
PypiError didiz_convert_error(PageStreamError&& err, std::type_identity<PypiError>) {
  switch (err.kind) {
    case PageStreamError::Kind::Simple: return e::Simple{std::move(err.simple)};
    case PageStreamError::Kind::Json: return e::Parse{std::move(err.json)};
    case PageStreamError::Kind::EndedMidToken:
    case PageStreamError::Kind::TrailingData:
    case PageStreamError::Kind::NotProjectDetail:
    case PageStreamError::Kind::TooLarge:
      return e::Unavailable{};
  }
  return e::Unavailable{};
}

}  // namespace didiz::pypi
