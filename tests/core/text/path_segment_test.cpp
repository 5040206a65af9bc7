// Path-segment decoding and checks, the system's path encoders, digests and
// lowercase names.
#include "core/text/path_segment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/text/digest.hpp"
#include "core/text/shared_name.hpp"

namespace didiz::core::text {
namespace {

TEST(DecodePathSegment, SegmentWithoutEscapesIsReturnedInPlace) {
  const std::string segment = "demo-1.0.tar.gz";
  auto d = decode_path_segment(segment);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->borrowed());
  EXPECT_EQ(d->view().data(), segment.data());
  EXPECT_EQ(decode_path_segment("")->view(), "");
}

TEST(DecodePathSegment, DecodesEscapesOfEitherCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"}, {"%C3%A9", "\xc3\xa9"}, {"%c3%a9", "\xc3\xa9"}, {"a%2Fb", "a/b"}, {"a+b%41", "a+bA"},
      {"%25", "%"},
  };
  for (const auto& [in, out] : cases) {
    auto d = decode_path_segment(in);
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->view(), out);
    EXPECT_FALSE(d->borrowed());
  }
}

TEST(DecodePathSegment, RefusesBrokenEscapesAndNonUtf8) {
  for (const char* in : {"%", "%4", "abc%", "%4%41", "%zz", "% 4", "%+5", "%-5", "%FF", "%e9", "%C3"}) {
    auto d = decode_path_segment(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error().kind(), PathSegmentError::Kind::kInvalidPercentEncoding);
  }
  EXPECT_EQ(decode_path_segment("x%zz").error().message(), "invalid percent-encoded path segment x%zz");
  EXPECT_EQ(decode_path_segment("x%zz").error().to_error().kind(), "invalid_percent_encoding");
}

// Traversal, separators and controls are refused whether they arrive plain or
// percent-encoded: the check runs on the decoded text.
TEST(ValidatePathSegment, RefusesTraversalSeparatorsAndControls) {
  const char* refused[] = {"", ".", "..", "a/b", "a\\b", "%2e%2e", "..%2F..%2Fetc", "a%5Cb", "a%00b",
                           "a%7Fb", "a%C2%85b", "a%0Ab", "%2E", "a%C2%9Fb", "\x1f"};
  for (const char* raw : refused) {
    auto decoded = decode_path_segment(raw);
    ASSERT_TRUE(decoded) << raw;
    auto r = validate_path_segment("project", decoded->view());
    ASSERT_FALSE(r) << raw;
    EXPECT_EQ(r.error().kind(), PathSegmentError::Kind::kInvalidPathParameter);
    EXPECT_FALSE(validate_artifact_name(decoded->view())) << raw;
  }
  const char* accepted[] = {"...", ".hidden", "a b", "a%b", "\xc3\xa9", "demo-1.0.tar.gz", "a..b", "~"};
  for (const char* value : accepted) {
    EXPECT_TRUE(validate_path_segment("project", value)) << value;
    EXPECT_TRUE(validate_artifact_name(value)) << value;
  }
  // Bytes that are not UTF-8 never pass as a name.
  EXPECT_FALSE(validate_path_segment("project", "a\xff"));
}

TEST(ValidatePathSegment, MessagesNameTheParameterAndValue) {
  EXPECT_EQ(validate_path_segment("project", "a\xc2\x85").error().message(),
            "invalid project a\xc2\x85: path parameters must be non-empty segments without separators, traversal, "
            "or control characters");
  EXPECT_EQ(validate_path_segment("index name", "..").error().message(),
            "invalid index name ..: path parameters must be non-empty segments without separators, traversal, or "
            "control characters");
  EXPECT_EQ(validate_artifact_name("a/b").error().message(),
            "invalid artifact name a/b: artifact names must be relative path segments without separators, "
            "traversal, or control characters");
  EXPECT_EQ(PathSegmentError::invalid_digest("abc").message(), "invalid digest abc: expected 64 lowercase hex sha256");
  EXPECT_EQ(PathSegmentError::invalid_route("a//b").message(),
            "invalid route a//b: routes must be non-empty unreserved path segments separated by '/'");
  EXPECT_EQ(PathSegmentError::reserved_route_prefix("v2/x", "v2", "the container registry").message(),
            "invalid route v2/x: prefix v2 is reserved by the container registry");
}

TEST(PathEncoders, ComponentEncodesSlashSegmentKeepsIt) {
  std::string component, segment;
  percent_encode_component(component, "a b/c~");
  percent_encode_path_segment(segment, "a b/c~");
  EXPECT_EQ(component, "a%20b%2Fc~");
  EXPECT_EQ(segment, "a%20b/c~");
  component.clear();
  percent_encode_component(component, "\xc3\xa9%+");
  EXPECT_EQ(component, "%C3%A9%25%2B");
}

TEST(PathEncoders, FileUrlPathIsBuiltAndMatchedByteForByte) {
  const std::string h(64, 'a');
  const std::string path = build_file_url_path("pypi/private", h, "demo 1.0.tar.gz");
  EXPECT_EQ(path, "/pypi/private/files/" + h + "/demo%201.0.tar.gz");
  EXPECT_TRUE(file_url_path_matches("pypi/private", h, "demo 1.0.tar.gz", path));
  EXPECT_FALSE(file_url_path_matches("pypi/private", h, "demo 1.0.tar.gz", "/pypi/private/files/" + h +
                                                                              "/demo 1.0.tar.gz"));
}

TEST(Digest, HexAndPrefixedFormsAreExact) {
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(sha256_hex(""), empty_sha);
  EXPECT_EQ(validate_sha256_hex(empty_sha), empty_sha);
  auto d = Sha256Digest::parse("sha256:" + empty_sha);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->to_string(), "sha256:" + empty_sha);
  EXPECT_EQ(*d, Sha256Digest::of(""));

  std::string upper = empty_sha;
  upper[0] = 'E';
  const std::string bad_hex[] = {upper, empty_sha.substr(1), empty_sha + "0", "sha256:" + empty_sha,
                                 " " + empty_sha};
  for (const auto& text : bad_hex) EXPECT_FALSE(validate_sha256_hex(text)) << text;
  const std::string bad_digest[] = {"SHA256:" + empty_sha, "sha256:" + upper, "sha256:" + empty_sha.substr(1),
                                    "sha256:" + empty_sha + "0", empty_sha, "sha512:" + empty_sha, ""};
  for (const auto& text : bad_digest) {
    auto r = Sha256Digest::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "digest must be sha256:<64 lowercase hexadecimal characters>");
  }
}

TEST(SharedName, LowercaseNamesOnlyAndEqualAcrossStorage) {
  for (const char* ok : {"pypi", "oci", "-", "9", "a-b-1"}) EXPECT_TRUE(parse_lowercase_name(ok)) << ok;
  for (const char* bad : {"PyPI", "py_pi", "py.pi", "", "p y"}) {
    auto r = parse_lowercase_name(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a lowercase name: " + std::string(bad));
  }
  const SharedName shared = *parse_lowercase_name("pypi");
  const SharedName fixed = SharedName::from_static("pypi");
  EXPECT_EQ(shared, fixed);
  std::unordered_set<SharedName> set{fixed};
  EXPECT_TRUE(set.contains(shared));
  const SharedName copy = shared;
  EXPECT_EQ(copy.view().data(), shared.view().data());
}

}  // namespace
}  // namespace didiz::core::text
