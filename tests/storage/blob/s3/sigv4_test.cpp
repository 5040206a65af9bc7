#include "storage/blob/s3/sigv4.hpp"

#include <gtest/gtest.h>

namespace didiz::storage::blob::s3 {
namespace {

// The example credentials and requests of the S3 API reference's SigV4 pages.
const SigningKeyMaterial kKey{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
constexpr std::string_view kDate = "20130524T000000Z";
constexpr std::string_view kHost = "examplebucket.s3.amazonaws.com";

TEST(SigV4, GetObjectExample) {
  SigningRequest r{"GET", "/test.txt", {}, {}, std::string(kEmptyPayloadSha256)};
  r.headers = {{"Host", std::string(kHost)},
               {"Range", "bytes=0-9"},
               {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)},
               {"x-amz-date", std::string(kDate)}};
  auto s = sign_request(r, kKey, "us-east-1", kDate);
  EXPECT_EQ(s.canonical_request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(s.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(s.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, PutObjectExampleEncodesTheKey) {
  std::string payload_hash = sha256_hex_of("Welcome to Amazon S3.");
  EXPECT_EQ(payload_hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  SigningRequest r{"PUT", encode_key_path("test$file.text"), {}, {}, payload_hash};
  EXPECT_EQ(r.path, "/test%24file.text");
  r.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
               {"Host", std::string(kHost)},
               {"x-amz-date", std::string(kDate)},
               {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
               {"x-amz-content-sha256", payload_hash}};
  auto s = sign_request(r, kKey, "us-east-1", kDate);
  EXPECT_EQ(s.string_to_sign.substr(s.string_to_sign.rfind('\n') + 1),
            "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d");
  EXPECT_EQ(s.signature, "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(SigV4, BucketQueryExamples) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    std::string canonical_query;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {{{"lifecycle", ""}}, "lifecycle=", "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {{{"prefix", "J"}, {"max-keys", "2"}},
       "max-keys=2&prefix=J",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SigningRequest r{"GET", "/", c.query, {}, std::string(kEmptyPayloadSha256)};
    r.headers = {{"host", std::string(kHost)},
                 {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)},
                 {"x-amz-date", std::string(kDate)}};
    auto s = sign_request(r, kKey, "us-east-1", kDate);
    EXPECT_EQ(canonical_query(c.query), c.canonical_query);
    EXPECT_EQ(s.signature, c.signature) << c.canonical_query;
  }
}

TEST(SigV4, EncodingAndFolding) {
  EXPECT_EQ(uri_encode("a b/c~d+e=&", true), "a%20b%2Fc~d%2Be%3D%26");
  EXPECT_EQ(encode_key_path("pre fix/sha256/ab"), "/pre%20fix/sha256/ab");
  EXPECT_EQ(canonical_query({{"uploadId", "x/y+z="}, {"partNumber", "10"}}), "partNumber=10&uploadId=x%2Fy%2Bz%3D");
  // Blank runs inside a value fold to one space; surrounding blanks go.
  SigningRequest a{"GET", "/", {}, {{"x-amz-meta", "  a   b  "}, {"host", "h"}}, "UNSIGNED-PAYLOAD"};
  SigningRequest b{"GET", "/", {}, {{"X-Amz-Meta", "a b"}, {"Host", "h"}}, "UNSIGNED-PAYLOAD"};
  EXPECT_EQ(sign_request(a, kKey, "r", kDate).signature, sign_request(b, kKey, "r", kDate).signature);
  EXPECT_EQ(amz_date_of(1369353600), "20130524T000000Z");
  // The secret is in no text but the key derivation.
  auto s = sign_request(a, kKey, "r", kDate);
  EXPECT_EQ(s.authorization.find(kKey.secret_access_key), std::string::npos);
  EXPECT_EQ(s.canonical_request.find(kKey.secret_access_key), std::string::npos);
}

}  // namespace
}  // namespace didiz::storage::blob::s3
