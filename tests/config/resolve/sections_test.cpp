// The rules of each section, as tables of configuration texts and the exact
// error each must produce (or "" when it must resolve).

#include <gtest/gtest.h>

#include "config/resolve/resolve_support.hpp"

namespace didiz::config::resolve {
namespace {

using test_support::failure_of;
using test_support::FakeRegistration;
using test_support::resolve_text;

struct Case {
  std::string toml;
  std::string message;  // "" when the text must resolve
};

// Registrations standing in for the two adapters.
struct Adapters {
  Adapters() : py("pypi"), oci("oci") {
    py.keys = {"trusted_publisher"};
    oci.auth_check = [](const AuthExtensionInput& in) -> std::optional<std::string> {
      const bool oci_index = std::any_of(in.indexes.begin(), in.indexes.end(),
                                         [](const auto& i) { return i.ecosystem == "oci"; });
      if (in.has_signing_key && in.token_ttl_secs < 60 && oci_index) {
        return "auth: `token_ttl_secs` must be at least 60 when a signing key and OCI index enable token authentication";
      }
      return std::nullopt;
    };
    regs = {&py, &oci};
  }
  FakeRegistration py;
  FakeRegistration oci;
  std::vector<const EcosystemRegistration*> regs;
};

void run_cases(const std::vector<Case>& cases) {
  Adapters adapters;
  for (const auto& c : cases) {
    auto r = resolve_text(c.toml, adapters.regs);
    EXPECT_EQ(failure_of(r), c.message) << c.toml;
  }
}

const std::string kPrimary =
    "[availability.replication]\nrole = \"primary\"\nsource = \"s\"\ntoken = \"t\"\n";
const std::string kRoster =
    "[[availability.member]]\nnode = \"w\"\ndc = \"east\"\naddress = \"http://10.0.0.1:4460\"\nrole = \"writer\"\n"
    "[[availability.member]]\nnode = \"r\"\ndc = \"west\"\naddress = \"http://10.0.0.2:4460\"\nrole = \"replica\"\n";

TEST(Sections, Auth) {
  const std::string oidc =
      "[[auth.oidc_provider]]\nid = \"corp\"\nissuer = \"https://id.example\"\nclient_id = \"c\"\n"
      "redirect_uri = \"https://d.example/cb\"\n";
  run_cases({
      {"[auth]\ntoken_ttl_secs = 0\n", "auth: `token_ttl_secs` must be positive"},
      {"[auth]\ntoken_ttl_secs = -1\n", "auth: `token_ttl_secs` must be positive"},
      {"[auth]\ntoken_ttl_secs = 86400\n", ""},
      {"[auth]\ntoken_ttl_secs = 86401\n", "auth: `token_ttl_secs` must not exceed 86400 (one day)"},
      {"[auth]\nsigning_key = \"k\"\nsigning_key_file = \"f\"\n",
       "auth: set at most one of a secret and its `_file` sibling"},
      {"[auth]\ntoken_tll_secs = 5\n", "auth: unknown field `token_tll_secs`"},
      // Claimed only by the adapter no index activates.
      {"[auth]\ntrusted_publisher = []\n[[index]]\nname = \"i\"\necosystem = \"oci\"\nhosted = true\n",
       "auth: unknown field `trusted_publisher`"},
      {"[auth]\ntrusted_publisher = []\n[[index]]\nname = \"i\"\nhosted = true\n", ""},
      {"[auth]\nsigning_key = \"k\"\ntoken_ttl_secs = 30\n[[index]]\nname = \"i\"\necosystem = \"oci\"\nhosted = true\n",
       "auth: `token_ttl_secs` must be at least 60 when a signing key and OCI index enable token authentication"},
      {"[auth]\ntoken_ttl_secs = 30\n[[index]]\nname = \"i\"\necosystem = \"oci\"\nhosted = true\n", ""},
      {oidc, "auth: `signing_key` is required when OIDC login providers are configured"},
      {"[auth]\nsigning_key = \"k\"\n" + oidc, ""},
      {"[auth]\nsigning_key = \"k\"\n" + oidc + oidc, "OIDC provider corp: provider IDs must be unique"},
      {"[auth]\nsigning_key = \"k\"\n[[auth.oidc_provider]]\nid = \"password\"\nissuer = \"https://id.example/\"\n"
       "client_id = \"c\"\nredirect_uri = \"https://d.example/cb\"\n",
       "OIDC provider password: `password` is reserved for local sign-in"},
      {"[auth]\nsigning_key = \"k\"\n" + oidc +
           "[[auth.oidc_provider.group_mapping]]\ngroup = \"g\"\nrole = \"operator\"\nrepository = \"nope\"\n",
       "OIDC provider corp: group mapping repository must name a configured index"},
  });
}

TEST(Sections, OidcProviderEntry) {
  const auto entry = [](std::string extra, std::string issuer = "https://id.example",
                        std::string id = "corp") {
    return "[auth]\nsigning_key = \"k\"\n[[auth.oidc_provider]]\nid = \"" + id + "\"\nissuer = \"" + issuer +
           "\"\nclient_id = \" c \"\nredirect_uri = \"https://d.example/cb\"\n" + extra;
  };
  const std::string preserve = "OIDC provider corp: `issuer` must preserve its configured https URL";
  run_cases({
      {entry("", "https://id.example/"), ""},
      {entry("", "https://ID.example"), preserve},
      {entry("", "https://id.example:443/"), preserve},
      {entry("", "https://u@id.example/"), preserve},
      {entry("", "https://id.example/?"), preserve},
      {entry("", "https://id.example/#f"), preserve},
      {entry("", "https://id.example/a/../b"), preserve},
      {entry("", "http://id.example"), "OIDC provider corp: `issuer` must be an https URL"},
      {entry("", "id.example"), "OIDC provider corp: `issuer` must be an https URL"},
      {entry("", "https://id.example", "a b"), "OIDC provider a b: invalid provider ID"},
      {entry("", "https://id.example", std::string(129, 'x')),
       "OIDC provider " + std::string(129, 'x') + ": invalid provider ID"},
      {entry("", "https://id.example", "Corp.9_-x"), ""},
      {entry("client_secret = \"\"\n"), "OIDC provider corp: `client_secret` must not be empty"},
      {entry("client_secret = \" \"\n"), ""},
      {entry("client_secret = \"s\"\nclient_secret_env = \"E\"\n"),
       "OIDC provider corp: set at most one of a secret, its `_file` sibling, and its `_env` sibling"},
      {entry("client_secret_env = \"   \"\n"),
       "OIDC provider corp: `_env` names an environment variable and must not be empty"},
      {entry("subject_claim = \"\"\n"), "OIDC provider corp: `subject_claim` must not be empty"},
      {entry("display_name_claim = \"\"\n"), "OIDC provider corp: `display_name_claim` must not be empty"},
      {entry("groups_claim = \"\"\n"), "OIDC provider corp: `groups_claim` must not be empty"},
      {entry("request_timeout_secs = 0\n"), "OIDC provider corp: `request_timeout_secs` must be positive"},
      {entry("clock_skew_secs = 0\n"), ""},
      {entry("trusted_endpoint_hosts = [\"a\", \" \"]\n"),
       "OIDC provider corp: `trusted_endpoint_hosts` entries must not be empty"},
      {entry("[[auth.oidc_provider.group_mapping]]\ngroup = \"a\\tb\"\nrole = \"operator\"\n"),
       "OIDC provider corp: group mapping has an invalid group"},
  });
  Adapters adapters;
  auto r = resolve_text("[auth]\nsigning_key = \"k\"\n[[auth.oidc_provider]]\nid = \"corp\"\nissuer = \"https://id.example\"\n"
                        "client_id = \" c \"\nredirect_uri = \"https://D.example/cb\"\n",
                        adapters.regs);
  ASSERT_TRUE(r) << r.error().message();
  const auto& p = r->config.auth.oidc_providers.at(0);
  EXPECT_EQ(p.client_id, " c ");
  EXPECT_EQ(p.redirect_uri, "https://d.example/cb");
  EXPECT_EQ(p.subject_claim, "sub");
  EXPECT_EQ(p.display_name_claim, "name");
  EXPECT_EQ(p.clock_skew, Seconds(60));
  EXPECT_EQ(p.request_timeout, Seconds(10));
  EXPECT_FALSE(p.client_secret);
}

TEST(Sections, LdapProviderEntry) {
  const auto entry = [](std::string mode, std::string extra, std::string id = "corp") {
    return "[[auth.ldap_provider]]\nid = \"" + id + "\"\nurl = \"ldap://dir.example\"\nbase_dn = \"dc=x\"\nmode = \"" +
           mode + "\"\nsubject_attribute = \"uid\"\ndisplay_name_attribute = \"cn\"\n" + extra;
  };
  run_cases({
      {entry("direct-bind", "dn_attribute = \"uid\"\n"), ""},
      {entry("service-search", "dn_attribute = \"\"\n"), "LDAP provider corp: service search does not accept `dn_attribute`"},
      {entry("direct-bind", "bind_password_env = \"E\"\n"),
       "LDAP provider corp: direct bind accepts only `dn_attribute` bind fields"},
      {entry("direct-bind", ""), "LDAP provider corp: direct bind requires `dn_attribute`"},
      {entry("service-search", "bind_password = \"p\"\nbind_password_file = \"f\"\n"),
       "LDAP provider corp: set at most one of a secret, its `_file` sibling, and its `_env` sibling"},
      {entry("service-search", "bind_password = \"\"\n"), "LDAP provider corp: service bind password must not be empty"},
      {entry("service-search", ""), "LDAP provider corp: service search requires a bind password source"},
      {entry("service-search", "bind_password_env = \"E\"\n"),
       "LDAP provider corp: service search requires `username_attribute`"},
      {entry("service-search", "bind_password_env = \"E\"\nusername_attribute = \"uid\"\n"),
       "LDAP provider corp: service search requires `bind_dn`"},
      {entry("service-search", "bind_password_env = \"E\"\nusername_attribute = \"uid\"\nbind_dn = \"cn=s\"\n"), ""},
      {entry("direct-bind", "dn_attribute = \"uid\"\n", "a b"), "LDAP provider a b: invalid provider ID"},
      {entry("direct-bind", "dn_attribute = \"uid\"\nconnect_timeout_secs = 0\n"),
       "LDAP provider corp: `connect_timeout_secs` must be positive"},
      {entry("direct-bind", "dn_attribute = \"uid\"\nrequest_timeout_secs = 0\n"),
       "LDAP provider corp: `request_timeout_secs` must be positive"},
      {entry("direct-bind", "dn_attribute = \"uid\"\nmax_connections = 0\n"),
       "LDAP provider corp: `max_connections` must be positive"},
      {entry("direct-bind", "dn_attribute = \"uid\"\n") + entry("direct-bind", "dn_attribute = \"uid\"\n"),
       "LDAP provider corp: provider IDs must be unique"},
      {"[[auth.ldap_provider]]\nid = \"c\"\nurl = \"dir.example\"\nbase_dn = \"\"\nmode = \"direct-bind\"\n"
       "subject_attribute = \"uid\"\ndisplay_name_attribute = \"cn\"\ndn_attribute = \"uid\"\n",
       "LDAP provider c: `url` must be a valid LDAP URL"},
      {entry("direct-bind", "dn_attribute = \"uid\"\n[[auth.ldap_provider.group_mapping]]\ngroup = \"" +
                                std::string(257, 'g') + "\"\nrole = \"administrator\"\n"),
       "LDAP provider corp: group mapping has an invalid group"},
      {entry("direct-bind", "dn_attribute = \"uid\"\n[[auth.ldap_provider.group_mapping]]\ngroup = \" \xc2\xa0" +
                                std::string(253, 'g') + "\"\nrole = \"administrator\"\n"),
       ""},
  });
}

TEST(Sections, TlsAndAcme) {
  run_cases({
      {"[tls]\n", "tls: `[tls]` needs both `cert` and `key`"},
      {"[tls]\ncert = \"c\"\n", "tls: `[tls]` needs both `cert` and `key`"},
      {"[tls]\ncert = \"c\"\n[acme]\ndomains = [\"d\"]\ncontact = \"m\"\n", "tls: set at most one of `[tls]` or `[acme]`"},
      {"[acme]\ncontact = \"m\"\n", "tls: `[acme]` needs at least one domain"},
      {"[acme]\ndomains = [\"d\"]\n", "tls: `[acme]` needs a contact email"},
      {"[acme]\ndomains = [\"d\"]\ncontact = \" \"\n", ""},
      // The first failing section is the only one reported.
      {"[acme]\n[availability]\nmode = \"dc\"\n", "tls: `[acme]` needs at least one domain"},
  });
  Adapters adapters;
  auto r = resolve_text("[acme]\ndomains = [\"d\"]\ncontact = \"m\"\n", adapters.regs);
  ASSERT_TRUE(r) << r.error().message();
  const auto& acme = std::get<AcmeSetting>(r->config.tls);
  EXPECT_EQ(acme.cache_dir, "acme-cache");
  EXPECT_FALSE(acme.staging);
}

TEST(Sections, Availability) {
  const std::string dc = "[availability]\nmode = \"dc\"\ngroup = \"g\"\n";
  const auto member = [](std::string node, std::string dc_name, std::string address, std::string role) {
    return "[[availability.member]]\nnode = \"" + node + "\"\ndc = \"" + dc_name + "\"\naddress = \"" + address +
           "\"\nrole = \"" + role + "\"\n";
  };
  run_cases({
      {"[availability]\nmode = \"dc\"\n", "availability: `dc` and `ha` modes need a `[availability.replication]` role"},
      {"[availability]\n" + kPrimary, "availability: `none` mode configures no replication; select `dc` or `ha` to add a role"},
      {"[availability]\nmode = \"dc\"\n" + kPrimary,
       "availability: `write_ack.policy` stronger than `local` requires `[[availability.member]]`"},
      {"[availability]\nmode = \"dc\"\n[availability.write_ack]\npolicy = \"local\"\n" + kPrimary, ""},
      {"[availability]\ngroup = \"g\"\n", "datacenter membership: `group` needs at least one `[[availability.member]]`"},
      {"[availability]\nmember = []\ngroup = \"g\"\n", "datacenter membership: a member roster requires `dc` or `ha` mode"},
      {"[availability]\nmode = \"dc\"\n" + kPrimary + kRoster, "datacenter membership: a member roster needs a `group` identity"},
      {"[availability]\nmode = \"dc\"\ngroup = \"  \"\n" + kPrimary + kRoster, "datacenter membership: group must not be empty"},
      {dc + kPrimary + kRoster, ""},
      {dc + kPrimary + member("   ", " ", "", "writer"), "datacenter membership: member `node` must not be empty"},
      {dc + kPrimary + member("g", "e", "http://a:1", "writer"),
       "datacenter membership: node identity g collides with the group identity"},
      {dc + kPrimary + member("n", " ", "http://a:1", "writer"), "datacenter membership: member `dc` must not be empty"},
      {dc + kPrimary + member("n", "e", " ", "writer"), "datacenter membership: member address must not be empty"},
      {dc + kPrimary + member("n", "e", "ftp://a:1", "writer"),
       "datacenter membership: member address \"ftp://a:1\" must use the http or https scheme"},
      {dc + kPrimary + member("n", "e", "http://a", "writer"),
       "datacenter membership: member address \"http://a\" needs an explicit `host:port`"},
      {dc + kPrimary + member("n", "e", "http://a:1/x", "writer"),
       "datacenter membership: member address \"http://a:1/x\" must be a bare scheme://host:port with no path, query, "
       "fragment, or credentials"},
      {dc + kPrimary + member("n", "e", "not a url", "writer"),
       "datacenter membership: member address \"not a url\" is not a valid URL"},
      {dc + kPrimary + member("a", "e", "http://h:1", "writer") + member("a", "w", "http://i:1", "replica"),
       "datacenter membership: duplicate node identity a"},
      {dc + kPrimary + member("a", "e", "http://h:1", "writer") + member("b", "w", "http://h:1/", "replica"),
       "datacenter membership: duplicate advertised address http://h:1/"},
      {dc + kPrimary + member("a", "e", "http://h:1", "writer") + member("b", "e", "http://i:1", "replica"), ""},
      {"[availability]\nmode = \"ha\"\ngroup = \"g\"\n[availability.listener]\n" + kPrimary +
           member("a", "e", "http://h:1", "writer") + member("b", "e", "http://i:1", "replica"),
       "datacenter membership: duplicate datacenter e for node identities a and b in `ha` mode"},
      {dc + kPrimary + member("a", "e", "http://h:1", "replica") + member("b", "w", "http://i:1", "replica"),
       "datacenter membership: a datacenter group needs exactly one writer"},
      {dc + kPrimary + member("a", "e", "http://h:1", "writer") + member("b", "w", "http://i:1", "writer"),
       "datacenter membership: a datacenter group allows only one writer"},
      {dc + kPrimary + member("a", "e", "http://h:1", "writer"),
       "datacenter membership: a datacenter group needs at least one configured replica"},
      {"[availability]\nmode = \"ha\"\n" + kPrimary,
       "availability: `ha` mode requires `[availability.listener]` for ownership control commands"},
      {"[availability]\n[availability.listener]\nbind = \"nonsense\"\n",
       "availability: `none` mode opens no availability listener; select `dc` or `ha` first"},
      {dc + "[availability.listener]\nbind = \"localhost:4460\"\n" + kPrimary + kRoster,
       "availability: `[availability.listener] bind` must be a `host:port` socket address"},
      {dc + "[availability.listener]\nbind = \"127.0.0.1\"\n" + kPrimary + kRoster,
       "availability: `[availability.listener] bind` must be a `host:port` socket address"},
      {dc + "[availability.listener]\nbind = \"127.0.0.1\\u0000.evil:4460\"\n" + kPrimary + kRoster,
       "availability: `[availability.listener] bind` must be a `host:port` socket address"},
      {dc + "[availability.listener]\nbind = \"0.0.0.0:4460\"\n" + kPrimary + kRoster,
       "availability: a non-loopback availability listener needs `[availability.listener.tls]` or "
       "`allow-remote-plaintext = true`"},
      {dc + "[availability.listener]\nbind = \"[::ffff:127.0.0.1]:4460\"\n" + kPrimary + kRoster,
       "availability: a non-loopback availability listener needs `[availability.listener.tls]` or "
       "`allow-remote-plaintext = true`"},
      {dc + "[availability.listener]\nbind = \"0.0.0.0:4460\"\nallow-remote-plaintext = true\n" + kPrimary + kRoster, ""},
      {dc + "[availability.listener]\nbind = \"127.9.9.9:4460\"\n" + kPrimary + kRoster, ""},
      {dc + "[availability.listener]\nbind = \"[::1]:4460\"\n" + kPrimary + kRoster, ""},
      {dc + "[availability.listener]\n[availability.listener.tls]\ncert = \"c\"\n" + kPrimary + kRoster,
       "availability: `[availability.listener.tls]` needs both `cert` and `key`"},
      {"[availability]\n[availability.write_ack]\ndeadline-secs = 0\npolicy = \"local\"\n",
       "availability: `write_ack.deadline-secs` must be positive"},
      {"[availability]\n[availability.write_ack]\npolicy = \"local\"\n",
       "availability: `none` mode acknowledges from local durability; remove `write_ack.policy`"},
      {"[availability]\n[availability.write_ack]\ndeadline-secs = 10\n", ""},
      {"[availability]\n[availability.read-through]\n",
       "availability: `none` mode streams no remote placements; select `dc` or `ha` first"},
  });
}

TEST(Sections, AvailabilityResolvedValues) {
  Adapters adapters;
  auto r = resolve_text("[availability]\nmode = \"dc\"\ngroup = \" east \"\n[availability.listener]\n"
                        "[availability.read-through]\nconcurrency = 2\n[availability.read-through.retry]\n"
                        "base-ms = 1500\nmultiplier = 3\nmax-delay-secs = 0\nmax-attempts = 4\n" +
                            kPrimary +
                            "[[availability.member]]\nnode = \" east\"\ndc = \"e\"\naddress = \"HTTP://H:80\"\n"
                            "role = \"writer\"\n[[availability.member]]\nnode = \"r\"\ndc = \"w\"\n"
                            "address = \"https://i:443/\"\nrole = \"replica\"\n",
                        adapters.regs);
  ASSERT_TRUE(r) << r.error().message();
  const auto& a = r->config.availability;
  EXPECT_EQ(a.group, " east ");
  EXPECT_EQ(a.members->at(0).node, " east");
  EXPECT_EQ(a.members->at(0).address, "http://h:80/");
  EXPECT_EQ(a.members->at(1).address, "https://i:443/");
  EXPECT_EQ(a.listener->bind.to_string(), "127.0.0.1:4460");
  EXPECT_FALSE(a.listener->allow_remote_plaintext);
  EXPECT_EQ(a.write_ack.policy, model::WriteAckPolicy::kMajority);
  EXPECT_EQ(a.write_ack.deadline, Seconds(5));
  EXPECT_EQ(a.read_through->concurrency, 2u);
  EXPECT_EQ(a.read_through->per_fetch_bytes, 67108864u);
  EXPECT_EQ(a.read_through->retry.base, std::chrono::milliseconds(1500));
  EXPECT_EQ(a.read_through->retry.multiplier, 3u);
}

TEST(Sections, ReplicationRoles) {
  const auto with = [](std::string role) {
    return "[availability]\nmode = \"dc\"\n[availability.write_ack]\npolicy = \"local\"\n"
           "[availability.replication]\n" + role;
  };
  run_cases({
      {with("role = \"primary\"\nsource = \"   \"\ntoken = \"t\"\n"), "replication: primary `source` must not be empty"},
      {with("role = \"primary\"\nsource = \"s\"\ntoken = \"t\"\ntoken_file = \"f\"\n"),
       "replication: set at most one of a secret and its `_file` sibling"},
      {with("role = \"primary\"\nsource = \"s\"\n"), "replication: role needs a `token` or a `token_file`"},
      {with("role = \"primary\"\nsource = \"s\"\ntoken = \"  \"\n"), "replication: `token` must not be empty"},
      {with("role = \"replica\"\nupstream = \"u\"\ntoken_file = \"missing\"\n"), "writer identity: required in read replica mode"},
      {with("role = \"replica\"\nupstream = \"u\"\ntoken = \"t\"\npage_size = 1001\n"),
       "replication: `page_size` exceeds the primary limit"},
      {with("role = \"replica\"\nupstream = \"u\"\ntoken = \"t\"\npage_size = 0\npoll_interval_secs = 0\n"),
       "replication: `poll_interval_secs` must be positive"},
      {with("role = \"replica\"\nupstream = \"u\"\ntoken = \"t\"\npage_size = 0\n"), "replication: `page_size` must be positive"},
      {with("role = \"replica\"\nupstream = \" \"\n"), "replication: replica `upstream` must not be empty"},
      {with("role = \"replica\"\nupstream = \"u\"\npage_size = 5000\ntoken = \"t\"\ntoken_file = \"f\"\n"),
       "replication: `page_size` exceeds the primary limit"},
  });
  Adapters adapters;
  CommandLineLayer flags;
  flags.writer_identity = "w";
  auto r = resolve_text(with("role = \"replica\"\nupstream = \"u\"\ntoken_file = \"f\"\n"), adapters.regs, {}, flags);
  ASSERT_TRUE(r) << r.error().message();
  const auto& replica = std::get<ReplicaRole>(*r->config.availability.replication);
  EXPECT_EQ(replica.poll_interval, Seconds(1));
  EXPECT_EQ(replica.page_size, 100u);
  EXPECT_EQ(std::get<FileSecret>(replica.token).path, "f");
}

TEST(Sections, Blob) {
  const auto s3 = [](std::string extra) {
    return "[blob]\nbackend = \"s3\"\nendpoint = \"https://s3.example\"\nbucket = \"b\"\nregion = \"r\"\n" + extra;
  };
  run_cases({
      {"[blob]\nbackend = \"filesystem\"\nbucket = 3\n", ""},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"x:\"\nbucket = \"\"\nregion = \"r\"\n", "blob storage: s3 bucket must not be empty"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"x:\"\nbucket = \" \"\nregion = \"\"\n", "blob storage: s3 region must not be empty"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"https://s\"\nbucket = \"b\\u0000.evil\"\nregion = \"r\"\n",
       "blob storage: s3 bucket must not contain a NUL character"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"https://s\"\nbucket = \"b\"\nregion = \"r\\u0000\"\n",
       "blob storage: s3 region must not contain a NUL character"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"s3.example\"\nbucket = \"b\"\nregion = \"r\"\n",
       "blob storage: s3 endpoint is not a valid URL: relative URL without a base"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"ftp://s3.example\"\nbucket = \"b\"\nregion = \"r\"\n",
       "blob storage: s3 endpoint must use http or https"},
      {"[blob]\nbackend = \"s3\"\nendpoint = \"https://s3.example/?q\"\nbucket = \"b\"\nregion = \"r\"\n",
       "blob storage: s3 endpoint must not contain credentials, a query, or a fragment"},
      {s3("timeout_secs = 0\n"), "blob storage: s3 request_timeout must be greater than zero"},
      {s3("upload_concurrency = 0\nmultipart_threshold_bytes = 0\n"),
       "blob storage: s3 multipart_threshold must be greater than zero"},
      {s3("upload_concurrency = 0\n"), "blob storage: s3 upload_concurrency must be greater than zero"},
      {s3("part_size_bytes = 5242879\n"), "blob storage: s3 part_size must be between 5 MiB and 5 GiB"},
      {s3("part_size_bytes = 5368709121\n"), "blob storage: s3 part_size must be between 5 MiB and 5 GiB"},
      {s3("part_size_bytes = 5368709120\nmax_retries = 0\n"), ""},
  });
  Adapters adapters;
  auto r = resolve_text("[blob]\nbackend = \"s3\"\nendpoint = \"https://s3.example/base\"\nbucket = \"b\"\n"
                        "region = \"r\"\nprefix = \"/blobs/x/\"\n",
                        adapters.regs);
  ASSERT_TRUE(r) << r.error().message();
  const auto& config = std::get<S3Config>(r->config.blob);
  EXPECT_EQ(config.endpoint, "https://s3.example/base/");
  EXPECT_EQ(config.prefix, "blobs/x");
  EXPECT_EQ(config.request_timeout, Seconds(30));
  EXPECT_TRUE(config.conditional_writes);
}

TEST(Sections, SecondPassIdentitiesJobsAndDurability) {
  const std::string dc = "[availability]\nmode = \"dc\"\ngroup = \"g\"\n" + kPrimary + kRoster;
  const std::string s3 = "[blob]\nbackend = \"s3\"\nendpoint = \"https://s\"\nbucket = \"b\"\nregion = \"r\"\n";
  const auto job = [](std::string kind, std::string extra = "") {
    return "[[jobs.schedule]]\njob = \"" + kind + "\"\ninterval_secs = 5\n" + extra;
  };
  run_cases({
      {"cache_ttl_secs = -1\nmax_stale_secs = -2\n", "`cache_ttl_secs` must be non-negative, got -1"},
      {"max_stale_secs = -2\n", "`max_stale_secs` must be non-negative, got -2"},
      {"cache_ttl_secs = 31536000000\n", ""},
      {"cache_ttl_secs = 31536000001\n",
       "`cache_ttl_secs` must be at most 31536000000 seconds (1,000 years), got 31536000001"},
      {"[[index]]\nname = \"h\"\nhosted = true\nupstream_concurrency = 2305843009213693951\n", ""},
      {"[[index]]\nname = \"h\"\nhosted = true\nupstream_concurrency = 2305843009213693952\n",
       "`upstream_concurrency` of index h must be at most 2305843009213693951, got 2305843009213693952"},
      {"writer_identity = \"w\"\n", "writer identity: requires `dc` or `ha` availability"},
      {"writer_identity = \"  \"\n", "writer identity: must not be blank"},
      {"writer_identity = \"x\"\n" + dc, "writer identity: `writer_identity` must name a configured `[[availability.member]]`"},
      {"writer_identity = \"w\"\n" + dc, ""},
      {"node_identity = \"w\"\n" + dc, "availability: `node_identity` requires `ha` mode"},
      {dc + "[jobs]\n" + job("reclamation"), "jobs schedule [0]: distributed jobs require a local member roster"},
      {"writer_identity = \"w\"\n" + dc + "[jobs]\n" + job("reclamation"), ""},
      {"writer_identity = \"w\"\n" + dc + s3 + "[jobs]\n" + job("dc_copy"),
       "jobs schedule [0]: copy and placement jobs require filesystem blob storage"},
      {"writer_identity = \"w\"\n" + dc + s3 + "checksum_writes = false\n",
       "blob storage durability: dc availability requires checksum-validated writes, which the configured backend "
       "cannot prove"},
      {"writer_identity = \"w\"\n" + dc + s3 + "conditional_writes = false\nchecksum_writes = false\n",
       "blob storage durability: dc availability requires conditional create-if-absent writes, which the configured "
       "backend cannot prove"},
      {s3 + "checksum_writes = false\n", ""},
  });
}

TEST(Sections, JobSchedule) {
  const auto jobs = [](std::string entries) { return "[jobs]\n" + entries; };
  const auto entry = [](std::string kind, std::string extra = "", std::string interval = "5") {
    return "[[jobs.schedule]]\njob = \"" + kind + "\"\ninterval_secs = " + interval + "\n" + extra;
  };
  const std::string primary_dc = "writer_identity = \"w\"\n[availability]\nmode = \"dc\"\ngroup = \"g\"\n" + kPrimary +
                                 kRoster;
  run_cases({
      {jobs("schedule = []\n"), ""},
      {jobs(entry("cache_maintenance") + entry("cache_maintenance")), ""},
      {jobs(entry("cache_maintenance", "x = 1\n")), "jobs schedule [0]: cache maintenance accepts no job-specific fields"},
      {jobs(entry("Cache_maintenance")), "jobs schedule [0]: unknown job kind Cache_maintenance"},
      {jobs(entry("cache_maintenance") + entry("cache_maintenance") + entry("x", "", "0")),
       "jobs schedule [2]: `interval_secs` must be positive"},
      {jobs(entry("authority_drain")), "jobs schedule [0]: `none` availability cannot schedule distributed jobs"},
      {primary_dc + jobs(entry("authority_drain")), "jobs schedule [0]: authority drain runs only on demand"},
      {primary_dc + jobs(entry("dc_copy", "concurrency = 100\n", "0")), "jobs schedule [0]: `interval_secs` must be positive"},
      {primary_dc + jobs(entry("dc_copy", "concurrency = 64\n")), ""},
      {primary_dc + jobs(entry("dc_copy", "concurrency = 65\n")),
       "jobs schedule [0]: cross-datacenter copy `concurrency` exceeds the per-pass limit"},
      {primary_dc + jobs(entry("dc_copy", "concurrency = 0\n")),
       "jobs schedule [0]: cross-datacenter copy `concurrency` must be positive"},
      {primary_dc + jobs(entry("dc_copy", "concurrency = \"4\"\n")),
       "jobs schedule [0]: cross-datacenter copy `concurrency` must be positive"},
      {primary_dc + jobs(entry("dc_copy", "concurrency = 4\nother = 1\n")),
       "jobs schedule [0]: cross-datacenter copy accepts only `concurrency`"},
      {primary_dc + jobs(entry("reclamation", "x = 1\n")), "jobs schedule [0]: reclamation accepts no job-specific fields"},
      {primary_dc + jobs(entry("placement_reconcile", "x = 1\n")),
       "jobs schedule [0]: placement reconcile accepts no job-specific fields"},
      {primary_dc + jobs(entry("placement_reconcile")), ""},
  });
}

TEST(Sections, JobKindsOfferedToActiveEcosystems) {
  Adapters adapters;
  adapters.py.job_claim = [](std::string_view kind, const core::codec::TomlTable& fields,
                             std::span<const ResolvedIndex>) -> std::optional<JobClaim> {
    if (kind == "catalog_sync") {
      if (!fields.empty()) return JobClaim(std::unexpected(core::Error("catalog sync takes no fields")));
      return JobClaim(std::make_shared<test_support::FakeJob>("catalog_sync", "pypi"));
    }
    if (kind == "stray") return JobClaim(std::make_shared<test_support::FakeJob>("stray", "oci"));
    if (kind == "shared") return JobClaim(std::make_shared<test_support::FakeJob>("shared", "pypi"));
    return std::nullopt;
  };
  adapters.oci.job_claim = [](std::string_view kind, const core::codec::TomlTable&,
                              std::span<const ResolvedIndex>) -> std::optional<JobClaim> {
    if (kind == "shared") return JobClaim(std::make_shared<test_support::FakeJob>("shared", "oci"));
    return std::nullopt;
  };
  const std::string both = "[[index]]\nname = \"p\"\nhosted = true\n[[index]]\nname = \"o\"\necosystem = \"oci\"\nhosted = true\n";
  const auto job = [](std::string kind, std::string extra = "") {
    return "[[jobs.schedule]]\njob = \"" + kind + "\"\ninterval_secs = 5\n" + extra;
  };
  const std::pair<std::string, std::string> cases[] = {
      {both + job("catalog_sync"), ""},
      {both + job("catalog_sync", "x = 1\n"), "jobs schedule [0]: catalog sync takes no fields"},
      {both + job("stray"), "jobs schedule [0]: ecosystem pypi driver returned a scheduled job for oci"},
      {both + job("shared"), "jobs schedule [0]: job kind shared is claimed by multiple ecosystems"},
      // Only the ecosystems the indexes use are asked.
      {"[[index]]\nname = \"o\"\necosystem = \"oci\"\nhosted = true\n" + job("catalog_sync"),
       "jobs schedule [0]: unknown job kind catalog_sync"},
  };
  for (const auto& [toml, message] : cases) {
    auto r = resolve_text(toml, adapters.regs);
    EXPECT_EQ(failure_of(r), message) << toml;
    if (!r) {
      EXPECT_EQ(r.error().kind(), kind_name(ConfigErrorKind::kPlugin));
    }
  }
  auto ok = resolve_text(both + job("catalog_sync"), adapters.regs);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->config.jobs.schedule.at(0).kind_name(), "catalog_sync");
}

}  // namespace
}  // namespace didiz::config::resolve
