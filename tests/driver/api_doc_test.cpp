#include <gtest/gtest.h>

#include "driver/api_doc/doc_builders.hpp"
#include "driver/api_doc/security_docs.hpp"

namespace didiz::driver::api_doc {
namespace {

ResponseDescription refused() { return unauthorized_response_doc(ChallengeRealm::kAdministration); }

TEST(SecurityDocs, AccessKindsBecomeAlternativeRequirements) {
  struct Case {
    OperationAccess access;
    const char* json;
  } cases[] = {
      {OperationAccess::kOpen, R"({"security":[]})"},
      {OperationAccess::kIndexRead, R"([{"indexAccessToken":[]},{"bearerGrant":[]}])"},
      {OperationAccess::kIndexWrite, R"([{"writeToken":[]},{"bearerGrant":[]}])"},
      {OperationAccess::kAdministrator, R"([{"administratorPassword":[]}])"},
      {OperationAccess::kWriteOrAdministrator, R"([{"writeToken":[]},{"administratorPassword":[]}])"},
  };
  for (const auto& c : cases) {
    OperationDescription op;
    op.security = std::vector<SecurityRequirement>{{{"stale", {"x"}}}};  // replaced, not appended to
    op = apply_operation_security(std::move(op), c.access, refused());
    const std::string json = to_json(op);
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
    EXPECT_EQ(json.find("stale"), std::string::npos);
    // An open operation has an empty list, not an absent one, and no 401.
    EXPECT_EQ(op.responses.contains("401"), c.access != OperationAccess::kOpen);
    ASSERT_TRUE(op.security);
  }
}

TEST(SecurityDocs, UnauthorizedDescriptionEndsWithTheRealmsChallenge) {
  const ResponseDescription r = refused();
  EXPECT_EQ(r.description,
            "The request carried no credential this operation accepts; the reply challenges with "
            "`WWW-Authenticate: Basic realm=\"didiz-administration\"`");
  EXPECT_TRUE(r.headers.empty() && r.content.empty() && r.links.empty());
  EXPECT_EQ(to_json(Value::string(unauthorized_response_doc(ChallengeRealm::kQuery).description)).substr(0, 1), "\"");
  EXPECT_EQ(challenge_text(ChallengeRealm::kPolicyDecisions), "Basic realm=\"didiz-policy-decisions\"");
}

TEST(DocBuilders, SharedBuildersAnswerIndependentValues) {
  ParameterDescription a = route_parameter_doc(), b = route_parameter_doc();
  EXPECT_EQ(a, b);
  a.description = "changed";
  EXPECT_NE(a, route_parameter_doc());
  EXPECT_EQ(b.in, "path");
  EXPECT_TRUE(b.required);
  EXPECT_EQ(b.schema->type, "string");

  ResponseDescription media = media_response_doc("The core-metadata document", "application/octet-stream", "Name: x");
  ASSERT_EQ(media.content.size(), 1u);
  EXPECT_EQ(media.content.at("application/octet-stream").example, Value::string("Name: x"));
  EXPECT_FALSE(media.content.at("application/octet-stream").schema);
  ResponseDescription json = json_response_doc("Done", Value::object({{"b", Value::signed_integer(2)}, {"a", {}}}));
  EXPECT_EQ(to_json(*json.content.at("application/json").example), R"({"a":null,"b":2})");
  // Nested objects sort too; a repeated key keeps its order; floats keep their point.
  const Value nested = Value::object({{"z", Value::array({Value::object({{"y", Value::floating(1.0)},
                                                                        {"x", Value::string("s")}})})},
                                      {"k", Value::boolean(true)},
                                      {"k", Value::boolean(false)}});
  EXPECT_EQ(to_json(nested), R"({"k":true,"k":false,"z":[{"x":"s","y":1.0}]})");
}

TEST(DocBuilders, SearchOperation) {
  const OperationDescription op = search_operation_doc();
  ASSERT_EQ(op.parameters.size(), 5u);
  std::vector<std::string> names;
  for (const auto& p : op.parameters) {
    names.push_back(p.name);
    EXPECT_EQ(p.in, "query");
    EXPECT_FALSE(p.required);
    // Every example is one of its own enum's values.
    if (!p.schema->enum_values.empty()) {
      EXPECT_NE(std::find(p.schema->enum_values.begin(), p.schema->enum_values.end(), *p.example),
                p.schema->enum_values.end())
          << p.name;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"q", "type", "availability", "page", "page_size"}));
  EXPECT_EQ(op.parameters[3].schema->minimum, 1);
  EXPECT_TRUE(op.parameters[3].schema->enum_values.empty());
  EXPECT_FALSE(op.parameters[4].schema->minimum);
  EXPECT_EQ(op.parameters[4].schema->type, "integer");
  EXPECT_FALSE(op.security);
  EXPECT_EQ(to_json(*op.responses.at("200").content.at("application/json").example),
            R"({"availability":"all","page":1,"page_size":25,"query":"widget","results":[{"available":true,)"
            R"("display_label":"Widget","ecosystem":"pypi","index":"team/catalog","resource_key":"widget",)"
            R"("route":"team/catalog","summary":"An indexed artifact.","type":"cached","type_label":"project"}],)"
            R"("total":1,"type":"all"})");
  EXPECT_EQ(to_json(*op.responses.at("403").content.at("application/json").example),
            R"({"error":"pattern search requires operator authority"})");
}

class Adapter : public EcosystemApiDocs {
 public:
  Paths describe(Paths paths, bool reads_protected) const override {
    OperationDescription op;
    op.summary = "List projects";
    const OperationAccess read = reads_protected ? OperationAccess::kIndexRead : OperationAccess::kOpen;
    paths["/{route}/simple/"].operations["get"] = apply_operation_security(op, read, refused());
    return paths;
  }
};

TEST(DocBuilders, DocumentHoldsSearchAdaptersAndSchemes) {
  std::vector<std::shared_ptr<const EcosystemApiDocs>> adapters{std::make_shared<Adapter>()};
  ApiDocument open = build_openapi_document(adapters, false, "1.2.3");
  EXPECT_EQ(open.paths.size(), 2u);
  EXPECT_EQ(open.paths.at("/+search").operations.at("get").security->size(), 0u);
  EXPECT_EQ(open.security_schemes.size(), 4u);
  ApiDocument closed = build_openapi_document(adapters, true, "1.2.3");
  EXPECT_EQ(closed.paths.at("/{route}/simple/").operations.at("get").security->size(), 2u);
  const std::string json = to_json(closed);
  EXPECT_EQ(json.rfind(R"({"components":{"securitySchemes":{"administratorPassword":)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("info":{"title":"didiz","version":"1.2.3"},"openapi":"3.1.0","paths":{"/+search":{"get":)"),
            std::string::npos);
}

}  // namespace
}  // namespace didiz::driver::api_doc
