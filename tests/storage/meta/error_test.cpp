// The store's error catalogue: fixed texts, kinds and exposed causes.
#include "storage/meta/error.hpp"

#include <gtest/gtest.h>

#include "core/try.hpp"
#include "storage/meta/content/artifact_repair_error.hpp"

namespace didiz::storage::meta {
namespace {

TEST(MetaErrorCatalogue, TextsKindsAndCauses) {
  struct Case {
    MetaError error;
    std::string_view kind;
    std::vector<std::string> chain;  // text, then the cause's when one is exposed
  } cases[] = {
      {MetaError::replica_serial_conflict(5, 7), "meta.replica_serial_conflict",
       {"replica serial conflict: expected 5, found 7"}},
      {MetaError::driver_record_utf8("pypi\x01k", "invalid utf-8 sequence of 1 bytes from index 0"),
       "meta.driver_record_utf8",
       {"driver record \"pypi\\u{1}k\" is not UTF-8", "invalid utf-8 sequence of 1 bytes from index 0"}},
      {MetaError::driver_record_integer("k", "size", "invalid digit found in string"), "meta.driver_record_integer",
       {"driver record \"k\" has invalid integer field \"size\"", "invalid digit found in string"}},
      {MetaError::driver_record_missing("k", "size"), "meta.driver_record_missing",
       {"driver record \"k\" is missing field \"size\""}},
      {MetaError::driver_record_malformed("k", "expected value at line 1 column 1"), "meta.driver_record_malformed",
       {"driver record \"k\" does not decode", "expected value at line 1 column 1"}},
      {MetaError::driver_record_schema("k", "shiny"), "meta.driver_record_schema",
       {"driver record \"k\" carries unknown field \"shiny\" and needs a newer didiz"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind_name(), c.kind);
    EXPECT_EQ(c.error.text(), c.chain.front());
    EXPECT_EQ(c.error.cause().has_value(), c.chain.size() > 1) << c.kind;
    auto converted = c.error.to_error();
    EXPECT_EQ(converted.chain(), c.chain);
    EXPECT_TRUE(converted.chain_has_kind(c.kind));
  }
}

TEST(ArtifactRepairErrorTexts, FixedTextsAndWrappedErrorsShowTheirOwn) {
  using content::ArtifactRepairError;
  EXPECT_EQ(ArtifactRepairError::invalid_batch().text(), "repair batch must be between 1 and 1000");
  EXPECT_EQ(ArtifactRepairError::cancelled().text(), "artifact placement repair cancelled");
  EXPECT_EQ(ArtifactRepairError::cursor_reset().text(), "artifact content cursor was rejected and reset");
  EXPECT_EQ(ArtifactRepairError::invalid_digest("sha256:XYZ").text(),
            "artifact placement contains an invalid digest: sha256:XYZ");
  EXPECT_TRUE(ArtifactRepairError::cancelled().to_error().chain_has_kind("meta.artifact_repair.cancelled"));

  auto from_meta = [](MetaError e) -> std::expected<void, ArtifactRepairError> {
    const MetaStatus failed = std::unexpected(std::move(e));
    DIDIZ_TRY_VOID(failed);
    return {};
  };
  auto meta = from_meta(MetaError::read_only());
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().kind(), ArtifactRepairError::Kind::Meta);
  EXPECT_EQ(meta.error().text(), "I/O error: metadata store is read-only");
  EXPECT_TRUE(meta.error().to_error().chain_has_kind("meta.read_only"));

  auto blob = ArtifactRepairError::blob(
      blob::BlobError::not_found("ab").with_context(blob::kFilesystemBackend, blob::BlobOperation::Head, "ab"));
  EXPECT_EQ(blob.kind(), ArtifactRepairError::Kind::Blob);
  EXPECT_EQ(blob.text(), blob.blob_error()->to_string());
  EXPECT_NE(blob.text().find("filesystem blob backend head"), std::string::npos) << blob.text();
}

}  // namespace
}  // namespace didiz::storage::meta
