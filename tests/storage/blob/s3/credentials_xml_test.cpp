// The credential chain and the XML answer readers.

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "../blob_support.hpp"
#include "s3_support.hpp"
#include "storage/blob/s3/credentials.hpp"
#include "storage/blob/s3/xml.hpp"

namespace didiz::storage::blob::s3 {
namespace {

namespace asio = boost::asio;
using blob::test_support::TempDir;
using test_support::FakeS3;
using test_support::LogCapture;
using test_support::run;

Environment env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(S3Credentials, EnvironmentAndSharedFiles) {
  EXPECT_FALSE(credentials_from_environment(env_of({{"AWS_ACCESS_KEY_ID", "id"}})).has_value());
  auto env = credentials_from_environment(
      env_of({{"AWS_ACCESS_KEY_ID", "id"}, {"AWS_SECRET_ACCESS_KEY", "secret"}, {"AWS_SESSION_TOKEN", "tok"}}));
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->session_token, "tok");

  const std::string credentials = "# comment\n[default]\naws_access_key_id = d-id\naws_secret_access_key=d-secret\n"
                                  "[work]\r\naws_access_key_id=w-id\r\naws_secret_access_key = w-secret \r\n";
  EXPECT_EQ(credentials_from_ini(credentials, "default", false)->access_key_id, "d-id");
  EXPECT_EQ(credentials_from_ini(credentials, "work", false)->secret_access_key, "w-secret");
  EXPECT_FALSE(credentials_from_ini(credentials, "missing", false).has_value());
  const std::string config = "[profile  work]\naws_access_key_id=c-id\naws_secret_access_key=c-secret\n"
                             "[work]\naws_access_key_id=wrong\naws_secret_access_key=wrong\n";
  EXPECT_EQ(credentials_from_ini(config, "work", true)->access_key_id, "c-id");

  TempDir dir;
  blob::test_support::write_file(dir.path() / ".aws" / "config", config);
  auto from_files = credentials_from_shared_files(env_of({{"HOME", dir.path().string()}, {"AWS_PROFILE", "work"}}));
  ASSERT_TRUE(from_files.has_value());
  EXPECT_EQ(from_files->access_key_id, "c-id");
}

TEST(S3Credentials, DocumentsOfTheContainerEndpointAndInstanceMetadata) {
  auto c = parse_credentials_document(
      R"({"AccessKeyId":"id","SecretAccessKey":"very-secret","Token":"t","Expiration":"2030-01-01T00:00:00Z"})");
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->expires.has_value());
  for (std::string_view bad : {R"({"AccessKeyId":"id"})", "not json very-secret", R"(["very-secret"])",
                               R"({"AccessKeyId":"id","SecretAccessKey":"very-secret","Expiration":"soon"})"}) {
    auto e = parse_credentials_document(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().other_text().find("very-secret"), std::string::npos);
  }
}

// Requests signed with credentials from the container endpoint and from
// instance metadata (both served by the fake on loopback) are accepted, and
// no captured log line holds the secret.
TEST(S3Credentials, RemoteSourcesSignAcceptedRequestsAndNeverLogSecrets) {
  FakeS3 fake;
  TempDir dir;
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 4});
  auto& logs = LogCapture::get();
  const std::vector<Environment> sources = {
      env_of({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.base() + "/_fake/credentials"},
              {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token"},
              {"AWS_EC2_METADATA_DISABLED", "true"}}),
      env_of({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.base()}}),
  };
  // A refused abort makes the sweep log its failure while the keys are in use.
  fake.script(R"([{"op":"abort_multipart_upload","status":403,"code":"AccessDenied","times":2}])");
  for (const auto& env : sources) {
    blob::test_support::write_file(dir.path() / "blob-staging" / "s3-multipart" / blob::test_support::sha_hex("j"),
                                   "upload-j");
    auto o = test_support::fast_options(env);
    auto s = fake.settings();
    s.max_retries = 0;
    auto result = run([&]() -> asio::awaitable<BlobStatus> {
      auto backend = S3Backend::create(s, dir.path(), pool, o);
      auto probed = co_await backend->probe_bucket();
      auto swept = co_await backend->sweep_abandoned_multipart_uploads();
      EXPECT_EQ(swept.value_or(9), 0u);
      if (probed) {
        auto missing = co_await backend->stat_blob(blob::test_support::sha_hex("none"));
        if (!missing) co_return blob_fail(std::move(missing.error()));
      }
      co_return probed;
    }());
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
  }
  // Without any source the request fails without reaching the service.
  auto none = run([&]() -> asio::awaitable<BlobStatus> {
    auto backend = S3Backend::create(fake.settings(), dir.path(), pool,
                                     test_support::fast_options(env_of({{"AWS_EC2_METADATA_DISABLED", "true"},
                                                                       {"HOME", dir.path().string()}})));
    co_return co_await backend->probe_bucket();
  }());
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(logs.matching("no s3 credentials for a request").empty());
  std::size_t seen = 0;
  for (const auto& line : logs.lines()) {
    ++seen;
    EXPECT_EQ(line.find(std::string(test_support::kSecretKey)), std::string::npos) << line;
    EXPECT_EQ(line.find("fake-session-token"), std::string::npos) << line;
  }
  EXPECT_GE(logs.matching("retained a multipart journal whose abort failed").size(), 2u);
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(none.error().to_string().find(std::string(test_support::kSecretKey)), std::string::npos);
}

TEST(S3Credentials, TemporaryKeysAreFetchedAgainBeforeTheyExpire) {
  FakeS3 fake;
  TempDir dir;
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 4});
  for (const std::string query : {"", "?expiring=1"}) {
    auto env = env_of({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.base() + "/_fake/credentials" + query},
                       {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token"},
                       {"AWS_EC2_METADATA_DISABLED", "true"}});
    auto before = fake.requests("credentials").size();
    auto ok = run([&]() -> asio::awaitable<bool> {
      auto backend = S3Backend::create(fake.settings(), dir.path(), pool, test_support::fast_options(env));
      bool all = true;
      for (int i = 0; i < 3; ++i) all = all && (co_await backend->probe_bucket()).has_value();
      co_return all;
    }());
    EXPECT_TRUE(ok);
    // Long-lived keys are fetched once; keys within the margin every time.
    EXPECT_EQ(fake.requests("credentials").size() - before, query.empty() ? 1u : 3u);
  }
}

TEST(S3Xml, AnswersAreReadBoundedAndWithoutDtds) {
  auto err = parse_error_document(
      "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone &amp; away</Message></Error>");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->code, "NoSuchKey");
  EXPECT_EQ(err->message, "gone & away");
  EXPECT_FALSE(parse_error_document("<Other><Code>X</Code></Other>").has_value());
  EXPECT_FALSE(parse_error_document("<Error><Message>no code</Message></Error>").has_value());

  const std::vector<std::string> refused = {
      "<!DOCTYPE Error [<!ENTITY x \"y\">]><Error><Code>&x;</Code></Error>",
      "<!DOCTYPE Error SYSTEM \"file:///etc/passwd\"><Error><Code>A</Code></Error>",
      "<Error><Code>&undefined;</Code></Error>",
      "<a>" + std::string(20, 'x'),
      std::string(kMaxXmlDepth + 1, '<').empty() ? "" : [] {
        std::string deep;
        for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "<a>";
        for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "</a>";
        return deep;
      }(),
  };
  for (const auto& doc : refused) EXPECT_FALSE(parse_xml(doc).has_value()) << doc;

  auto page = parse_list_objects(
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>t2</NextContinuationToken><Contents><Key>k1</Key></Contents>"
      "<Contents><Size>1</Size></Contents></ListBucketResult>");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->truncated);
  EXPECT_EQ(page->next_token.value_or(""), "t2");
  ASSERT_EQ(page->keys.size(), 2u);
  EXPECT_EQ(page->keys[0].value_or(""), "k1");
  EXPECT_FALSE(page->keys[1].has_value());
  EXPECT_FALSE(parse_initiate_upload("<InitiateMultipartUploadResult/>").value().has_value());
  EXPECT_EQ(xml_escape("a<&>\"'"), "a&lt;&amp;&gt;&quot;&apos;");
}

}  // namespace
}  // namespace didiz::storage::blob::s3
