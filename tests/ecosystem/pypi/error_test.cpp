#include "ecosystem/pypi/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/try.hpp"

namespace didiz::pypi {
namespace {

namespace e = pypi_error;
using storage::meta::MetaError;

PolicyDenial denial(std::string reason) {
  PolicyDenial d;
  d.action = PolicyAction::kServe;
  d.resource = "demo";
  d.rule = "resource-block-list";
  d.field = "resource";
  d.message = std::move(reason);
  return d;
}

struct VariantCase {
  PypiError error;
  std::string_view name;
  std::uint16_t status;
  std::string display;
  std::string client;
};

std::vector<VariantCase> every_variant() {
  MetaError meta = MetaError::decode("row is corrupt");
  auto blob = storage::blob::BlobError::not_found("ab12");
  auto up = upstream::UpstreamError::deadline_exceeded();
  auto archive = archive::ArchiveError::unsupported();
  auto quota = storage::meta::QuotaError::group_without_resource();
  core::codec::DecodeError json{"expected value", core::codec::Position{3, 7}, {}, {}};
  auto simple = SimpleParseError::of(SimpleParseError::Kind::DuplicateVersion, "1.0");
  return {
      {e::Meta{meta}, "Meta", 500, "row is corrupt", "metadata store error: row is corrupt"},
      {e::Blob{blob}, "Blob", 500, blob.to_string(), "blob store error: " + blob.to_string()},
      {e::Upstream{up}, "Upstream", 502, up.display(), up.describe()},
      {e::Parse{json}, "Parse", 502, "expected value at line 3 column 7",
       "simple API document could not be parsed: expected value at line 3 column 7"},
      {e::Simple{simple}, "Simple", 502, simple.message(), "unsupported simple API response: " + simple.message()},
      {e::Archive{archive}, "Archive", 502, archive.message(), archive.message()},
      {e::Unavailable{}, "Unavailable", 502, "upstream unreachable and nothing cached",
       "upstream is unavailable and no cached page exists"},
      {e::InvalidProvenance{}, "InvalidProvenance", 502, "upstream provenance is not a PEP 740 attestation document",
       "upstream provenance is not a PEP 740 attestation document"},
      {e::AdvertisedMetadataMismatch{}, "AdvertisedMetadataMismatch", 502,
       "the artifact's own metadata does not match the advertised sidecar digest",
       "the index advertised a metadata digest the artifact's own metadata does not match"},
      {e::InvalidMetadata{"Requires-Python is malformed"}, "InvalidMetadata", 502,
       "selected release metadata is invalid: Requires-Python is malformed", "Requires-Python is malformed"},
      {e::OfflineMissing{OfflineItem::kProjectPage}, "OfflineMissing", 503, "offline mode has no cached project page",
       "offline mode has no cached project page"},
      {e::OfflineMissing{OfflineItem::kMetadata}, "OfflineMissing", 503, "offline mode has no cached metadata",
       "offline mode has no cached metadata"},
      {e::NotVolatile{}, "NotVolatile", 403, "index is not volatile; delete is disabled",
       "index is not volatile; delete is disabled"},
      {e::AuthoritySuperseded{}, "AuthoritySuperseded", 409, "a newer authority epoch superseded this control",
       "the project's authority advanced to a newer epoch; retry this control"},
      {e::FileNotFound{}, "FileNotFound", 404, "no known source for this file",
       "no matching cached file or upstream source was found"},
      {e::ArtifactRevoked{}, "ArtifactRevoked", 404, "artifact is revoked",
       "no matching cached file or upstream source was found"},
      {e::FileExists{"demo-1.0.tar.gz"}, "FileExists", 409, "file already exists: demo-1.0.tar.gz",
       "file demo-1.0.tar.gz already exists with different content"},
      {e::ProvenanceMismatch{"demo-1.0.tar.gz"}, "ProvenanceMismatch", 409,
       "file already exists with different attestations: demo-1.0.tar.gz",
       "file demo-1.0.tar.gz already exists with different attestations"},
      {e::ReleaseImports{"module a is declared twice"}, "ReleaseImports", 400,
       "release import declarations are incomplete or inconsistent: module a is declared twice",
       "module a is declared twice"},
      {e::ConcurrentChange{"project changed meanwhile"}, "ConcurrentChange", 409, "project changed meanwhile",
       "project changed meanwhile"},
      {e::MissingSha256{"demo-1.0.whl"}, "MissingSha256", 500, "file record lacks sha256: demo-1.0.whl",
       "uploaded file demo-1.0.whl has no sha256 hash"},
      {e::NoPromotableFiles{"staging", "demo", "1.0"}, "NoPromotableFiles", 404,
       "no uploaded files matched source staging, project demo, version 1.0",
       "no uploaded files on source staging match project demo version 1.0"},
      {e::Stream{"peer closed"}, "Stream", 502, "file stream failed: peer closed", "file stream failed: peer closed"},
      {e::RateLimited{0}, "RateLimited", 429, "rate limit exceeded; retry after 0 seconds",
       "rate limit exceeded; retry after 0 seconds"},
      {e::UpstreamRateLimited{std::nullopt}, "UpstreamRateLimited", 429, "upstream rate limit exceeded",
       "upstream rate limit exceeded"},
      {e::VirtualIndexCycle{"a -> b -> a"}, "VirtualIndexCycle", 500, "virtual index composition cycle: a -> b -> a",
       "virtual index composition cycle: a -> b -> a"},
      {e::Policy{denial("resource demo is blocked")}, "Policy", 403, "resource demo is blocked",
       "project demo is blocked"},
      {e::Quota{quota}, "Quota", 500, "group requires a resource", "quota accounting error: group requires a resource"},
      {e::QuotaDenied{"quota exceeded for repository main"}, "QuotaDenied", 403,
       "quota exceeded for repository main", "quota exceeded for repository main"},
  };
}

TEST(PypiErrorTest, EveryVariantHasItsStatusAndTexts) {
  ErrorResponseContext ctx{"project detail", {}, {}, {}, {}};
  std::set<std::string_view> seen;
  for (const auto& c : every_variant()) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.error.variant_name(), c.name);
    EXPECT_EQ(c.error.status_code(ctx), c.status);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.client_text(), c.client);
    EXPECT_EQ(c.error.to_error().message(), c.display);
    EXPECT_EQ(c.error.to_error().kind(), "pypi." + std::string(c.name));
    seen.insert(c.name);
  }
  EXPECT_EQ(seen.size(), std::variant_size_v<PypiError::Payload>);
}

TEST(PypiErrorTest, ParseStatusFollowsTheExactOperationPhrase) {
  const PypiError parse = e::Parse{core::codec::DecodeError{"trailing characters", std::nullopt, {}, {}}};
  struct {
    std::string phrase;
    std::uint16_t status;
  } cases[] = {
      {"upload storage", 500}, {"file removal", 500}, {"promotion", 500}, {"Promotion", 502},
      {"upload", 502},         {"promotion ", 502},   {"project detail", 502}, {"", 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(parse.status_code(ErrorResponseContext{c.phrase, {}, {}, {}, {}}), c.status);
  }
  // Only Parse reads the phrase.
  const PypiError unavailable = e::Unavailable{};
  EXPECT_EQ(unavailable.status_code(ErrorResponseContext{"promotion", {}, {}, {}, {}}), 502);
  // Without a position the reader's message stands alone.
  EXPECT_EQ(parse.display(), "trailing characters");
}

TEST(PypiErrorTest, PolicyClientTextRewordsExactWordsOnly) {
  struct {
    std::string reason;
    std::string client;
  } cases[] = {
      {"artifact size 2048 exceeds limit 1024", "file size 2048 exceeds limit 1024"},
      {"resource demo is blocked", "project demo is blocked"},
      {"resourceful demo is fine", "resourceful demo is fine"},
      {"the resource artifact x", "the project file x"},
      {"no matching words", "no matching words"},
      // The second pass reads the first one's output.
      {"resource artifact resource", "project file resource"},
  };
  for (const auto& c : cases) {
    const PypiError err = e::Policy{denial(c.reason)};
    EXPECT_EQ(err.display(), c.reason);
    EXPECT_EQ(err.client_text(), c.client);
  }
}

TEST(PypiErrorTest, ResponseTextNamesTheContextInOrder) {
  const PypiError err = e::Unavailable{};
  EXPECT_EQ(error_response_text(err, {"project detail", "main", "demo", {}, {}}),
            "project detail on index \"main\" for project \"demo\": upstream is unavailable and no cached page exists");
  const PypiError revoked = e::ArtifactRevoked{};
  EXPECT_EQ(error_response_text(revoked, {"file download", "main", "demo", std::string(64, 'a'), "demo\"1.whl"}),
            "file download on index \"main\" for project \"demo\" for file \"demo\\\"1.whl\" with digest " +
                std::string(64, 'a') + ": no matching cached file or upstream source was found");
  EXPECT_EQ(error_response_text(err, {"root index", {}, {}, {}, {}}),
            "root index: upstream is unavailable and no cached page exists");
}

TEST(PypiErrorTest, RetryAfterHeader) {
  struct {
    PypiError error;
    std::optional<std::string> header;
  } cases[] = {
      {e::RateLimited{0}, "0"},
      {e::RateLimited{30}, "30"},
      {e::UpstreamRateLimited{std::nullopt}, std::nullopt},
      {e::UpstreamRateLimited{"120"}, "120"},
      {e::UpstreamRateLimited{"Wed, 21 Oct 2026 07:28:00 GMT"}, "Wed, 21 Oct 2026 07:28:00 GMT"},
      // Not a header value: the answer goes out without one.
      {e::UpstreamRateLimited{"12\r\nx-injected: 1"}, std::nullopt},
      {e::UpstreamRateLimited{std::string("1\0", 2)}, std::nullopt},
      {e::Unavailable{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_retry_after(c.error), c.header) << c.error.debug();
}

TEST(PypiErrorTest, WrappersAreTransparentForCauses) {
  // Blob: the I/O error behind the detail is the cause, not the blob error.
  auto io = storage::blob::IoError::custom(storage::blob::IoErrorKind::Other, "disk on fire");
  const PypiError blob = e::Blob{storage::blob::BlobError::io(io)};
  ASSERT_NE(blob.to_error().cause(), nullptr);
  EXPECT_EQ(blob.to_error().cause()->message(), io.to_error().message());
  EXPECT_EQ(blob.client_text(), "blob store error: " + storage::blob::BlobError::io(io).to_string());

  // Simple over the JSON reader: the reader's error is the cause.
  const PypiError simple =
      e::Simple{SimpleParseError::from_json(core::codec::DecodeError{"eof", core::codec::Position{1, 2}, {}, {}})};
  ASSERT_NE(simple.to_error().cause(), nullptr);
  EXPECT_EQ(simple.to_error().cause()->message(), "eof at line 1 column 2");

  // A Meta error with no cause of its own gives none.
  const PypiError meta = e::Meta{MetaError::read_only()};
  EXPECT_EQ(meta.to_error().cause(), nullptr);
  EXPECT_EQ(meta.display(), MetaError::read_only().text());

  // Variants of their own have no cause, Archive and Policy included.
  for (const PypiError& own : {PypiError(e::Archive{archive::ArchiveError::unsupported()}),
                               PypiError(e::Policy{denial("x")}), PypiError(e::FileNotFound{})}) {
    EXPECT_EQ(own.to_error().cause(), nullptr) << own.debug();
  }
}

TEST(PypiErrorTest, DebugShowsVariantAndPayload) {
  EXPECT_EQ(PypiError(e::Unavailable{}).debug(), "Unavailable");
  EXPECT_EQ(PypiError(e::FileExists{"a.whl"}).debug(), "FileExists(\"a.whl\")");
  EXPECT_EQ(PypiError(e::RateLimited{30}).debug(), "RateLimited { retry_after: 30 }");
  EXPECT_EQ(PypiError(e::UpstreamRateLimited{std::nullopt}).debug(), "UpstreamRateLimited { retry_after: None }");
  EXPECT_EQ(PypiError(e::NoPromotableFiles{"s", "p", "1"}).debug(),
            "NoPromotableFiles { source_index: \"s\", project: \"p\", version: \"1\" }");
}

PypiResult<int> through_try(std::expected<int, PageStreamError> r) {
  int v = DIDIZ_TRY(std::move(r));
  return v;
}

TEST(PypiErrorTest, LowerErrorsConvertToTheirVariants) {
  using K = PageStreamError::Kind;
  struct {
    PageStreamError error;
    PypiError::Kind kind;
  } cases[] = {
      {PageStreamError::from_json(core::codec::DecodeError{"bad", std::nullopt, {}, {}}), PypiError::Kind::Parse},
      {PageStreamError::from_simple(SimpleParseError::of(SimpleParseError::Kind::MissingVersions)),
       PypiError::Kind::Simple},
      {PageStreamError::of(K::EndedMidToken), PypiError::Kind::Unavailable},
      {PageStreamError::of(K::TrailingData), PypiError::Kind::Unavailable},
      {PageStreamError::of(K::NotProjectDetail), PypiError::Kind::Unavailable},
      {PageStreamError::of(K::TooLarge), PypiError::Kind::Unavailable},
  };
  for (auto& c : cases) {
    auto r = through_try(std::unexpected(c.error));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().debug();
  }
  auto simple = through_try(std::unexpected(
      PageStreamError::from_simple(SimpleParseError::of(SimpleParseError::Kind::DuplicateVersion, "2.0"))));
  EXPECT_EQ(simple.error().display(), "upstream Simple API repeats version 2.0 in \"versions\"");

  PypiError store = didiz_convert_error(PypiStoreError{"corrupt cached page main/demo: eof"},
                                        std::type_identity<PypiError>{});
  EXPECT_EQ(store.kind(), PypiError::Kind::Meta);
  EXPECT_EQ(store.display(), "corrupt cached page main/demo: eof");
  EXPECT_EQ(store.status_code({"project detail", {}, {}, {}, {}}), 500);
}

}  // namespace
}  // namespace didiz::pypi
