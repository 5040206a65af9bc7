#include "storage/blob/s3/credentials.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/json.hpp>

#include <cstdlib>
#include <iterator>

#include "core/env/file_system.hpp"
#include "core/text/rfc3339.hpp"
#include "net/http_engine.hpp"
#include "storage/blob/s3/sigv4.hpp"

namespace didiz::storage::blob::s3 {
namespace {

constexpr auto kRefreshMargin = std::chrono::minutes(5);
constexpr std::string_view kContainerHost = "http://169.254.170.2";
constexpr std::string_view kMetadataHost = "http://169.254.169.254";
constexpr std::size_t kDocumentLimit = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The file's bytes; none when it cannot be read or is over the document bound.
std::optional<std::string> read_small_file(const std::string& path) {
  auto text = core::env::read_file(path, kDocumentLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> home_file(const Environment& env, std::string_view override_var, std::string_view rel) {
  if (auto p = env(override_var); p && !p->empty()) return *p;
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return *home + "/" + std::string(rel);
}

bool fresh(const Credentials& c) {
  return !c.expires || *c.expires - kRefreshMargin > std::chrono::system_clock::now();
}

core::Error credentials_error(std::string message) { return core::Error(std::move(message), "s3.credentials"); }

net::HttpRequest metadata_request(std::string method, std::string url) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.limits.connect = std::chrono::milliseconds(1000);
  r.limits.idle = std::chrono::milliseconds(2000);
  r.limits.deadline = net::Clock::now() + std::chrono::seconds(5);
  r.options.version = net::HttpVersion::kHttp1Only;
  return r;
}

// The body of a 200 answer, or nothing (the failure then says why, without the body).
boost::asio::awaitable<std::optional<std::string>> fetch(net::HttpEngine& engine, net::HttpRequest request,
                                                         std::string* failure) {
  auto response = co_await engine.send(std::move(request));
  if (!response) {
    *failure = response.error().message();
    co_return std::nullopt;
  }
  if (response->status() != 200) {
    *failure = "status " + std::to_string(response->status());
    co_return std::nullopt;
  }
  auto body = co_await response->collect(kDocumentLimit);
  if (!body) {
    *failure = body.error().message();
    co_return std::nullopt;
  }
  co_return std::move(*body);
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<Credentials> credentials_from_environment(const Environment& env) {
  auto id = env("AWS_ACCESS_KEY_ID");
  auto secret = env("AWS_SECRET_ACCESS_KEY");
  if (!id || !secret || id->empty() || secret->empty()) return std::nullopt;
  Credentials c{*id, *secret, env("AWS_SESSION_TOKEN").value_or(""), std::nullopt};
  return c;
}

std::optional<Credentials> credentials_from_ini(std::string_view text, std::string_view profile, bool config_file) {
  std::string wanted = config_file && profile != "default" ? "profile " + std::string(profile) : std::string(profile);
  bool in_section = false;
  Credentials c;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      if (close == std::string_view::npos) {
        in_section = false;
        continue;
      }
      // Blanks inside "profile   name" fold to one.
      in_section = fold_blanks(line.substr(1, close - 1)) == wanted;
      continue;
    }
    if (!in_section) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string value(trim(line.substr(eq + 1)));
    if (key == "aws_access_key_id") c.access_key_id = std::move(value);
    else if (key == "aws_secret_access_key") c.secret_access_key = std::move(value);
    else if (key == "aws_session_token") c.session_token = std::move(value);
  }
  if (c.access_key_id.empty() || c.secret_access_key.empty()) return std::nullopt;
  return c;
}

std::optional<Credentials> credentials_from_shared_files(const Environment& env) {
  std::string profile = env("AWS_PROFILE").value_or("default");
  if (profile.empty()) profile = "default";
  if (auto path = home_file(env, "AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials")) {
    if (auto text = read_small_file(*path)) {
      if (auto c = credentials_from_ini(*text, profile, false)) return c;
    }
  }
  if (auto path = home_file(env, "AWS_CONFIG_FILE", ".aws/config")) {
    if (auto text = read_small_file(*path)) return credentials_from_ini(*text, profile, true);
  }
  return std::nullopt;
}

std::expected<Credentials, S3ErrorKind> parse_credentials_document(std::string_view json) {
  boost::system::error_code ec;
  auto value = boost::json::parse(json, ec);
  if (ec || !value.is_object()) return std::unexpected(S3ErrorKind::other("the credentials document is not a JSON object"));
  const auto& o = value.as_object();
  auto text = [&](std::string_view k) -> std::optional<std::string> {
    auto it = o.find(k);
    if (it == o.end() || !it->value().is_string()) return std::nullopt;
    return std::string(it->value().as_string());
  };
  Credentials c;
  auto id = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  if (!id || !secret || id->empty() || secret->empty()) {
    return std::unexpected(S3ErrorKind::other("the credentials document lacks AccessKeyId or SecretAccessKey"));
  }
  c.access_key_id = std::move(*id);
  c.secret_access_key = std::move(*secret);
  c.session_token = text("Token").value_or("");
  if (auto exp = text("Expiration")) {
    auto t = core::text::parse_rfc3339(*exp);
    if (!t) return std::unexpected(S3ErrorKind::other("the credentials document has an unreadable Expiration"));
    c.expires = std::chrono::system_clock::time_point(std::chrono::seconds(t->unix_seconds));
  }
  return c;
}

CredentialsProvider::CredentialsProvider(Environment env, std::shared_ptr<net::HttpEngine> engine)
    : env_(std::move(env)), engine_(std::move(engine)) {}

boost::asio::awaitable<core::Result<Credentials>> CredentialsProvider::get() {
  auto guard = co_await gate_.lock();
  if (cached_ && fresh(*cached_)) co_return *cached_;
  auto got = co_await resolve();
  if (got) cached_ = *got;
  co_return got;
}

boost::asio::awaitable<core::Result<Credentials>> CredentialsProvider::resolve() {
  if (auto c = credentials_from_environment(env_)) co_return std::move(*c);
  if (auto c = credentials_from_shared_files(env_)) co_return std::move(*c);
  std::string container_failure;
  if (auto c = co_await from_container(&container_failure)) co_return std::move(*c);
  std::string metadata_failure;
  if (auto c = co_await from_instance_metadata(&metadata_failure)) co_return std::move(*c);
  std::string why = "no s3 credentials in the environment, the shared files, the container endpoint or instance "
                    "metadata";
  if (!container_failure.empty()) why += "; container endpoint: " + container_failure;
  if (!metadata_failure.empty()) why += "; instance metadata: " + metadata_failure;
  co_return std::unexpected(credentials_error(std::move(why)));
}

boost::asio::awaitable<std::optional<Credentials>> CredentialsProvider::from_container(std::string* failure) {
  std::string url;
  if (auto full = env_("AWS_CONTAINER_CREDENTIALS_FULL_URI"); full && !full->empty()) {
    url = *full;
  } else if (auto rel = env_("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); rel && !rel->empty()) {
    url = std::string(kContainerHost) + *rel;
  } else {
    co_return std::nullopt;
  }
  auto request = metadata_request("GET", std::move(url));
  std::optional<std::string> token = env_("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  if (auto file = env_("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); file && !file->empty()) {
    token = read_small_file(*file);
    if (!token) {
      *failure = "the authorization token file cannot be read";
      co_return std::nullopt;
    }
  }
  if (token && !token->empty()) {
    request.headers.push_back(net::Header{"Authorization", std::string(trim(*token)), true});
  }
  auto body = co_await fetch(*engine_, std::move(request), failure);
  if (!body) co_return std::nullopt;
  auto c = parse_credentials_document(*body);
  if (!c) {
    *failure = c.error().other_text();
    co_return std::nullopt;
  }
  co_return std::move(*c);
}

boost::asio::awaitable<std::optional<Credentials>> CredentialsProvider::from_instance_metadata(std::string* failure) {
  if (auto off = env_("AWS_EC2_METADATA_DISABLED"); off && (*off == "true" || *off == "TRUE" || *off == "True")) {
    co_return std::nullopt;
  }
  std::string base = env_("AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or(std::string(kMetadataHost));
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto token_request = metadata_request("PUT", base + "/latest/api/token");
  token_request.headers.push_back(net::Header{"X-aws-ec2-metadata-token-ttl-seconds", "21600", false});
  auto token = co_await fetch(*engine_, std::move(token_request), failure);
  if (!token) co_return std::nullopt;
  auto with_token = [&](std::string url) {
    auto r = metadata_request("GET", std::move(url));
    r.headers.push_back(net::Header{"X-aws-ec2-metadata-token", *token, true});
    return r;
  };
  const std::string roles_url = base + "/latest/meta-data/iam/security-credentials/";
  auto roles = co_await fetch(*engine_, with_token(roles_url), failure);
  if (!roles) co_return std::nullopt;
  std::string role(trim(std::string_view(*roles).substr(0, roles->find('\n'))));
  if (role.empty() || role.find('/') != std::string::npos) {
    *failure = "no instance role";
    co_return std::nullopt;
  }
  auto doc = co_await fetch(*engine_, with_token(roles_url + role), failure);
  if (!doc) co_return std::nullopt;
  auto c = parse_credentials_document(*doc);
  if (!c) {
    *failure = c.error().other_text();
    co_return std::nullopt;
  }
  co_return std::move(*c);
}

}  // namespace didiz::storage::blob::s3
