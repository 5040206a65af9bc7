#include "storage/blob/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "storage/blob/backend.hpp"
#include "storage/blob/capability.hpp"
#include "storage/blob/s3/error_kind.hpp"

namespace didiz::storage::blob {
namespace {

const std::string kDigest(64, 'a');
const std::string kOther(64, 'b');

TEST(BlobError, RendersDetailAndContext) {
  struct Case {
    BlobError error;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({BlobError::not_found(kDigest), "blob " + kDigest + " not found"});
  cases.push_back(
      {BlobError::digest_mismatch(kDigest, kOther).with_context(kFilesystemBackend, BlobOperation::Commit, kDigest),
       "filesystem blob backend commit for " + kDigest + ": digest mismatch: expected " + kDigest + ", got " + kOther});
  cases.push_back({BlobError::io(IoError::from_errno(EIO)).with_context(kS3Backend, BlobOperation::Health),
                   "s3 blob backend health: I/O error"});
  cases.push_back({BlobError::unsupported(kBlockingAccessOnS3).with_context(kS3Backend, BlobOperation::Head),
                   "s3 blob backend head: blocking blob access on the s3 backend is unsupported"});
  cases.push_back({BlobError::not_found(kDigest)
                       .with_context(kFilesystemBackend, BlobOperation::Open)
                       .with_context(kFilesystemBackend, BlobOperation::Materialize, kDigest),
                   "filesystem blob backend materialize for " + kDigest + ": blob " + kDigest + " not found"});
  cases.push_back({BlobError::limit_exceeded(100, 150), "blob size 150 exceeds 100 byte limit"});
  cases.push_back({BlobError::invalid_range(10, 20, 15), "range 10..20 exceeds 15 bytes"});
  cases.push_back({BlobError(detail::SizeMismatch{3, 4}), "size mismatch: expected 3 bytes, got 4"});
  cases.push_back({BlobError(detail::InvalidCursor{}), "invalid listing cursor"});
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(BlobError, IoCarriesTheSystemTextAsItsCauseOnly) {
  auto e = BlobError::io(IoError::from_errno(ENOSPC)).with_context(kFilesystemBackend, BlobOperation::Write);
  EXPECT_EQ(e.detail_text(), "I/O error");
  ASSERT_NE(e.cause(), nullptr);
  core::Error chained = e.to_error();
  ASSERT_EQ(chained.chain().size(), 2u);
  EXPECT_EQ(chained.chain()[0], "filesystem blob backend write: I/O error");
  EXPECT_NE(chained.chain()[1].find("os error " + std::to_string(ENOSPC)), std::string::npos);
  EXPECT_EQ(chained.kind(), "blob.io");

  // A missing file becomes NotFound and keeps no cause.
  auto missing = BlobError::from_io_error(IoError::from_errno(ENOENT), kDigest);
  EXPECT_TRUE(missing.is<detail::NotFound>());
  EXPECT_EQ(missing.cause(), nullptr);
  EXPECT_EQ(missing.to_error().cause(), nullptr);
  EXPECT_TRUE(BlobError::from_io_error(IoError::from_errno(EACCES), kDigest).is<detail::Io>());
}

TEST(BlobError, DebugFormShowsTheRecord) {
  auto e = BlobError::not_found("ab").with_context(kFilesystemBackend, BlobOperation::Verify, "ab");
  EXPECT_EQ(e.debug_string(),
            "BlobError { context: Some(BlobErrorContext { backend: \"filesystem\", operation: Verify, digest: "
            "Some(\"ab\") }), detail: NotFound(\"ab\") }");
  EXPECT_EQ(BlobError(detail::InvalidCursor{}).debug_string(), "BlobError { context: None, detail: InvalidCursor }");
}

TEST(S3ErrorKind, ClassifiesCodesExactly) {
  using T = s3::S3ErrorKind::Tag;
  struct Case {
    std::optional<std::string_view> code;
    T tag;
  };
  const Case cases[] = {
      {"NoSuchKey", T::ObjectNotFound},
      {"NotFound", T::ObjectNotFound},
      {"nosuchkey", T::Other},
      {"NoSuchBucket", T::BucketNotFound},
      {"PreconditionFailed", T::ObjectExists},
      {"ConditionalRequestConflict", T::ConditionalConflict},
      {"NoSuchUpload", T::UploadGone},
      {"InvalidToken", T::BadContinuationToken},
      {"InvalidArgument", T::BadContinuationToken},
      {std::nullopt, T::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s3::classify_s3_error_code(c.code, "connection reset").tag(), c.tag) << c.code.value_or("<none>");
  }
  EXPECT_EQ(s3::classify_s3_error_code(std::nullopt, "connection reset").to_string(),
            "s3 request failed: connection reset");
  EXPECT_EQ(s3::S3ErrorKind::of(T::BadContinuationToken).to_string(), "s3 rejected the list continuation token");
}

TEST(S3ErrorKind, BecomesTheBlobErrorCallersInspect) {
  using T = s3::S3ErrorKind::Tag;
  EXPECT_EQ(s3::S3ErrorKind::of(T::ObjectNotFound).into_blob_error(kDigest).to_string(),
            "blob " + kDigest + " not found");
  auto bare = s3::S3ErrorKind::of(T::ObjectNotFound).into_blob_error(std::nullopt);
  ASSERT_NE(bare.cause(), nullptr);
  EXPECT_EQ(bare.cause()->kind(), IoErrorKind::NotFound);
  EXPECT_TRUE(s3::S3ErrorKind::of(T::BadContinuationToken).into_blob_error(kDigest).is<detail::InvalidCursor>());
  auto bucket = s3::S3ErrorKind::of(T::BucketNotFound).into_blob_error(kDigest);
  ASSERT_NE(bucket.cause(), nullptr);
  EXPECT_EQ(bucket.cause()->message(), "bucket not found");
  EXPECT_EQ(s3::S3ErrorKind::invalid_response("content range").into_blob_error(std::nullopt).cause()->message(),
            "s3 returned an invalid content range");
}

TEST(DurabilityCapability, NamesTheFirstMissingGuarantee) {
  struct Case {
    bool conditional, checksum;
    std::optional<BlobBackendCapability> missing;
  };
  const Case cases[] = {{true, true, std::nullopt},
                        {true, false, BlobBackendCapability::ChecksumValidation},
                        {false, true, BlobBackendCapability::ConditionalCreate},
                        {false, false, BlobBackendCapability::ConditionalCreate}};
  for (const auto& c : cases) {
    auto backend = BlobBackend::s3(S3BackendHandle{nullptr, nullptr, c.conditional, c.checksum});
    EXPECT_EQ(missing_durability_capability(backend), c.missing);
  }
  auto fs = BlobBackend::filesystem(std::make_shared<FileBlobStore>("blobs"));
  EXPECT_EQ(missing_durability_capability(fs), std::nullopt);
  EXPECT_EQ(CapabilityError{BlobBackendCapability::ConditionalCreate}.to_string(),
            "the configured blob backend cannot prove conditional create-if-absent writes");
  EXPECT_EQ(CapabilityError{BlobBackendCapability::ChecksumValidation}.to_string(),
            "the configured blob backend cannot prove checksum-validated writes");
}

}  // namespace
}  // namespace didiz::storage::blob
