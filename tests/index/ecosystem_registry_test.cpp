#include "index/ecosystem_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "index/auth_settings.hpp"

namespace didiz::index {
namespace {

struct Driver : ProtocolDriverObject {
  explicit Driver(std::string id) : id_(std::move(id)) {}
  EcosystemId id() const override { return id_; }
  std::string id_;
};

struct Service : EcosystemService {};

// A descriptor with a settable id, prefixes, driver id and service kinds; it
// records the order in which activation visits it.
struct Descriptor : EcosystemDescriptor {
  std::string id_;
  std::vector<std::string> prefixes;
  std::string driver_id;
  std::vector<ServiceKind> kinds;
  std::vector<std::string>* visits = nullptr;

  EcosystemId id() const override { return id_; }
  std::vector<std::string> absolute_prefixes() const override { return prefixes; }
  ProtocolDriver protocol_driver() const override {
    if (visits) visits->push_back(id_);
    return ProtocolDriver{0, std::make_shared<Driver>(driver_id.empty() ? id_ : driver_id)};
  }
  void register_services(ServiceRegistrar& registrar) const override {
    auto service = std::make_shared<Service>();
    for (auto kind : kinds) registrar.register_service(kind, id_, service);
  }
};

struct Command : OperatorJobCommand {
  explicit Command(std::string n) : n_(std::move(n)) {}
  std::string name() const override { return n_; }
  std::string n_;
};

struct WebUi : EcosystemWebUi {
  std::vector<std::string> paths;
  std::vector<std::string> routes() const override { return paths; }
};

EcosystemRegistration make(std::string id, std::uint16_t priority, std::vector<std::string> prefixes = {}) {
  auto d = std::make_shared<Descriptor>();
  d->id_ = std::move(id);
  d->prefixes = std::move(prefixes);
  EcosystemRegistration r;
  r.descriptor = d;
  r.priority = priority;
  return r;
}

Descriptor& descriptor_of(EcosystemRegistration& r) {
  return const_cast<Descriptor&>(static_cast<const Descriptor&>(*r.descriptor));
}

std::string error_of(RegistryResult<EcosystemRegistry> r) {
  if (r) return "ok";
  return r.error().message();
}

TEST(EcosystemRegistry, ConstructionChecksInOrder) {
  {
    // The id check comes before the priority check.
    std::vector<EcosystemRegistration> rs{make("pypi", 0), make("pypi", 0)};
    auto r = EcosystemRegistry::create(rs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "duplicate ecosystem pypi");
    EXPECT_EQ(r.error().debug(), "DuplicateEcosystem { ecosystem: \"pypi\" }");
  }
  EXPECT_EQ(error_of(EcosystemRegistry::create({make("pypi", 3), make("oci", 3)})), "duplicate ecosystem priority 3");
  {
    auto a = make("pypi", 0), b = make("oci", 1);
    a.auth_extension = AuthExtensionSlot{nullptr, OwnedAuthKeys{{"k1", "k2"}, {}}};
    b.auth_extension = AuthExtensionSlot{nullptr, OwnedAuthKeys{{"k2"}, {}}};
    EXPECT_EQ(error_of(EcosystemRegistry::create({a, b})), "duplicate auth field k2");
  }
  EXPECT_EQ(error_of(EcosystemRegistry::create({make("oci", 1, {"/v2/"}), make("x", 2, {"v2"})})),
            "ecosystems oci and x declare conflicting absolute prefixes /v2/ and v2");
  {
    auto r = EcosystemRegistry::create({make("oci", 1, {"/v2/"}), make("x", 2, {"v2"})});
    EXPECT_EQ(r.error().debug(),
              "AbsolutePrefixConflict { first_ecosystem: \"oci\", first_prefix: \"/v2/\", second_ecosystem: \"x\", "
              "second_prefix: \"v2\" }");
  }
  EXPECT_EQ(error_of(EcosystemRegistry::create({make("oci", 1, {"/v2/"}), make("x", 2, {"/v2/library/x"})})),
            "ecosystems oci and x declare conflicting absolute prefixes /v2/ and /v2/library/x");
  EXPECT_EQ(error_of(EcosystemRegistry::create({make("oci", 1, {"/v2/"}), make("x", 2, {"/v2x/", "//v3//"})})), "ok");
  EXPECT_EQ(error_of(EcosystemRegistry::create({make("oci", 1, {"/v2/"}), make("x", 2, {"/"})})),
            "ecosystems oci and x declare conflicting absolute prefixes /v2/ and /");
  EXPECT_EQ(error_of(EcosystemRegistry::create({make("oci", 1, {"/v2/", "/v2/a"})})),
            "ecosystems oci and oci declare conflicting absolute prefixes /v2/ and /v2/a");
  {
    // Job command names are checked only after every per-registration check.
    auto a = make("pypi", 0), b = make("oci", 1, {"/"}), c = make("x", 2, {"/y"});
    a.operator_job_commands = {std::make_shared<Command>("run")};
    b.operator_job_commands = {std::make_shared<Command>("run")};
    EXPECT_EQ(error_of(EcosystemRegistry::create({a, b, c})),
              "ecosystems oci and x declare conflicting absolute prefixes / and /y");
    EXPECT_EQ(error_of(EcosystemRegistry::create({a, b})), "duplicate operator job command run");
  }
}

TEST(EcosystemRegistry, AssemblySortsByPriorityAndUnitesWebUiRoutes) {
  auto oci = make("oci", 1), pypi = make("pypi", 0);
  auto oci_ui = std::make_shared<WebUi>(), pypi_ui = std::make_shared<WebUi>();
  pypi_ui->paths = {"/upload", "/+ui/projects", "/+ui/project", "/+ui/members", "/+ui/member", "/+ui/browse"};
  oci_ui->paths = {"/+ui/browse", "/+ui/manifest"};
  oci.web_ui = oci_ui;
  pypi.web_ui = pypi_ui;
  pypi.operator_job_commands = {std::make_shared<Command>("run")};
  auto registry = EcosystemRegistry::create({oci, pypi});
  ASSERT_TRUE(registry) << registry.error().message();
  ASSERT_EQ(registry->registrations().size(), 2u);
  EXPECT_EQ(registry->registrations()[0].id(), "pypi");
  EXPECT_EQ(registry->web_ui_routes(), (std::vector<std::string>{"/upload", "/+ui/projects", "/+ui/project",
                                                                 "/+ui/members", "/+ui/member", "/+ui/browse",
                                                                 "/+ui/manifest"}));
  EXPECT_TRUE(registry->drivers().empty());
  auto found = find_operator_job_command(*registry, "run");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->name(), "run");
  EXPECT_EQ(find_operator_job_command(*registry, "walk").error().message(), "unknown operator job command walk");
  EXPECT_EQ(find_ecosystem_registration(registry->registrations(), "npm").error().message(),
            "ecosystem npm is not installed");
  EXPECT_EQ(client_snippets_for(registry->registrations()[1]).error().message(),
            "ecosystem oci does not provide client snippets");
}

TEST(EcosystemRegistry, ActivationVisitsByPriorityAndKeepsNothingOnAWrongDriver) {
  std::vector<std::string> visits;
  auto pypi = make("pypi", 0), oci = make("oci", 1, {"/v2/"});
  descriptor_of(pypi).visits = &visits;
  descriptor_of(oci).visits = &visits;
  for (int k = 0; k < 18; ++k) descriptor_of(pypi).kinds.push_back(static_cast<ServiceKind>(k));
  descriptor_of(oci).kinds = {ServiceKind::kKind1, ServiceKind::kKind3, ServiceKind::kBlobReferences,
                              ServiceKind::kMetadataChecker, ServiceKind::kTrashInventory, ServiceKind::kKind16};
  auto active = EcosystemRegistry::activate({oci, pypi});
  ASSERT_TRUE(active);
  EXPECT_EQ(visits, (std::vector<std::string>{"pypi", "oci"}));
  ASSERT_EQ(active->services().protocol_drivers.size(), 2u);
  EXPECT_EQ(active->services().protocol_drivers[0]->id(), "pypi");
  EXPECT_EQ(active->services().registrar.map(ServiceKind::kBlobReferences).size(), 2u);
  EXPECT_EQ(active->services().registrar.map(ServiceKind::kJobDefinitions).size(), 1u);
  EXPECT_EQ(active->drivers().size(), 2u);

  descriptor_of(pypi).driver_id = "oci";
  auto wrong = EcosystemRegistry::activate({oci, pypi});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "ecosystem pypi registration returned a oci protocol driver");
  EXPECT_EQ(wrong.error().kind(), EcosystemRegistryError::Kind::kDriverEcosystem);
}

TEST(EcosystemRegistry, ConfiguredIndexesSelectTheActivatedEcosystems) {
  auto pypi = make("pypi", 0), oci = make("oci", 1, {"/v2/"});
  auto oci_ui = std::make_shared<WebUi>();
  oci_ui->paths = {"/+ui/manifest"};
  oci.web_ui = oci_ui;
  descriptor_of(oci).kinds = {ServiceKind::kKind1};
  std::vector<EcosystemRegistration> all{pypi, oci};
  std::vector<config::resolve::ResolvedIndex> indexes(2);
  indexes[0].name = "a";
  indexes[0].ecosystem = "pypi";
  indexes[1].name = "b";
  indexes[1].ecosystem = "pypi";
  auto only_pypi = activate_configured_ecosystems(all, indexes);
  ASSERT_TRUE(only_pypi);
  ASSERT_EQ(only_pypi->registrations().size(), 1u);
  EXPECT_TRUE(only_pypi->services().registrar.map(ServiceKind::kKind1).empty());
  EXPECT_FALSE(only_pypi->drivers().contains("oci"));
  EXPECT_TRUE(only_pypi->web_ui_routes().empty());

  auto none = activate_configured_ecosystems(all, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->registrations().empty());
  EXPECT_TRUE(none->drivers().empty());

  indexes[1].ecosystem = "npm";
  auto missing = activate_configured_ecosystems(all, indexes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ecosystem npm is not installed");
  EXPECT_EQ(missing.error().kind(), EcosystemRegistryError::Kind::kMissingEcosystem);
}

// ---- auth settings ----

core::codec::TomlTable table(std::vector<std::pair<std::string, std::string>> entries) {
  core::codec::TomlTable t;
  for (auto& [k, v] : entries) t.insert(core::codec::TomlEntry{k, {}, core::codec::TomlValue::string(v)});
  return t;
}

std::string text_of(const core::codec::TomlTable& t, std::string_view key) {
  const auto* e = t.find(key);
  return e ? e->value.as_string() : "<absent>";
}

// Records the settings each call was shown.
struct Extension : EcosystemAuthExtension {
  std::string name;
  std::vector<std::string>* calls;
  std::optional<std::string> fail;
  std::optional<std::string> validate(const config::resolve::AuthExtensionInput& input) const override {
    std::string seen = name + ":";
    for (const auto& e : input.owned.entries()) seen += e.key + "=" + e.value.as_string() + ",";
    calls->push_back(seen);
    return fail;
  }
  std::optional<std::string> install(AuthInstallContext&, const core::codec::TomlTable& settings) const override {
    std::string seen = name + " install:";
    for (const auto& e : settings.entries()) seen += e.key + "=" + e.value.as_string() + ",";
    calls->push_back(seen);
    return fail;
  }
};

struct AuthFixture : ::testing::Test {
  std::vector<std::string> calls;
  std::shared_ptr<Extension> py = std::make_shared<Extension>();
  std::shared_ptr<Extension> oc = std::make_shared<Extension>();
  std::vector<EcosystemRegistration> registrations() {
    py->name = "pypi";
    py->calls = &calls;
    oc->name = "oci";
    oc->calls = &calls;
    auto pypi = make("pypi", 0), oci = make("oci", 1);
    pypi.auth_extension = AuthExtensionSlot{
        py, OwnedAuthKeys{{"oidc_audience", "trusted_publisher"}, [] { return table({{"oidc_audience", "didiz"}}); }}};
    oci.auth_extension = AuthExtensionSlot{oc, std::nullopt};
    return {pypi, oci};
  }
};

TEST_F(AuthFixture, UnknownKeyIsRefusedBeforeAnyExtensionRuns) {
  auto registry = EcosystemRegistry::create(registrations());
  ASSERT_TRUE(registry);
  auto entries = table({{"oidc_audiance", "x"}, {"trusted_publisher", "y"}});
  auto r = validate_auth_extensions(*registry, entries, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "auth: unknown field `oidc_audiance`");
  EXPECT_TRUE(calls.empty());

  // With only the container registration, every ecosystem auth entry fails.
  auto only_oci = EcosystemRegistry::create({registrations()[1]});
  EXPECT_EQ(check_auth_fields(*only_oci, table({{"trusted_publisher", "y"}})).error().message(),
            "auth: unknown field `trusted_publisher`");
}

TEST_F(AuthFixture, EachExtensionSeesOnlyItsOwnKeysWithDefaults) {
  auto registry = EcosystemRegistry::create(registrations());
  ASSERT_TRUE(registry);
  ASSERT_TRUE(validate_auth_extensions(*registry, table({{"trusted_publisher", "t"}}), {}));
  EXPECT_EQ(calls, (std::vector<std::string>{"pypi:oidc_audience=didiz,trusted_publisher=t,", "oci:"}));
  calls.clear();
  struct Context : AuthInstallContext {} context;
  ASSERT_TRUE(install_auth_extensions(registry->registrations(), context, table({{"oidc_audience", "mine"}})));
  EXPECT_EQ(calls, (std::vector<std::string>{"pypi install:oidc_audience=mine,", "oci install:"}));

  // The first failure, in registry order, is returned.
  calls.clear();
  py->fail = "pypi refuses";
  oc->fail = "oci refuses";
  EXPECT_EQ(validate_auth_extensions(*registry, {}, {}).error().message(), "pypi refuses");
  EXPECT_EQ(calls.size(), 1u);
}

TEST(AuthSettings, LaterRegistrationsDefaultWinsAndConfiguredValuesReplace) {
  auto a = make("a", 0), b = make("b", 1);
  a.auth_extension = AuthExtensionSlot{nullptr, OwnedAuthKeys{{"k"}, [] { return table({{"k", "a"}, {"z", "a"}}); }}};
  b.auth_extension = AuthExtensionSlot{nullptr, OwnedAuthKeys{{"m"}, [] { return table({{"k", "b"}}); }}};
  std::vector<EcosystemRegistration> rs{a, b};
  auto merged = merge_auth_settings(rs, table({{"z", "configured"}, {"new", "n"}}));
  EXPECT_EQ(text_of(merged, "k"), "b");
  EXPECT_EQ(text_of(merged, "z"), "configured");
  EXPECT_EQ(text_of(merged, "new"), "n");
  const std::vector<std::string> keys{"k", "new"};
  auto own = auth_settings_for_keys(merged, keys);
  EXPECT_EQ(own.size(), 2u);
  EXPECT_EQ(own.entries()[0].key, "k");
}

}  // namespace
}  // namespace didiz::index
