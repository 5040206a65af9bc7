#include "ecosystem/pypi/serving/api_fragments.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

namespace doc = driver::api_doc;

TEST(ApiFragments, Parameters) {
  struct Case {
    doc::ParameterDescription p;
    const char* json;
  };
  const Case cases[] = {
      {accept_header_param_doc(),
       R"({"description":"Clients may rank PEP 691 JSON and PEP 503 HTML media ranges with `q` weights",)"
       R"("example":"application/vnd.pypi.simple.v1+json","in":"header","name":"Accept","required":false,)"
       R"("schema":{"type":"string"}})"},
      {sha256_param_doc(),
       R"({"description":"The artifact's sha256, lowercase hex",)"
       R"("example":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","in":"path",)"
       R"("name":"sha256","required":true,"schema":{"type":"string"}})"},
      {project_param_doc(),
       R"({"description":"The normalized (PEP 503) project name","example":"requests","in":"path",)"
       R"("name":"project","required":true,"schema":{"type":"string"}})"},
      {version_param_doc(),
       R"({"description":"One release version","example":"1.2.0","in":"path","name":"version","required":true,)"
       R"("schema":{"type":"string"}})"},
      {filename_param_doc("demo-1.0.tar.gz"),
       R"({"description":"The display filename, percent-encoded as one path segment. Separators, traversal, and )"
       R"(control characters are rejected.","example":"demo-1.0.tar.gz","in":"path","name":"filename",)"
       R"("required":true,"schema":{"type":"string"}})"},
  };
  for (const Case& c : cases) {
    doc::OperationDescription op;
    op.parameters = {c.p};
    EXPECT_EQ(doc::to_json(op), std::string(R"({"parameters":[)") + c.json + "]}") << c.p.name;
  }
}

TEST(ApiFragments, Responses) {
  const doc::ResponseDescription refused = anonymous_read_refused_doc();
  EXPECT_EQ(refused.description,
            "The index does not allow anonymous reads and the request carried no usable credential; the reply "
            "carries `WWW-Authenticate: Basic realm=\"didiz\"`");
  EXPECT_NE(refused.description.find("realm=\"" + std::string(kIndexReadRealm) + "\""), std::string::npos);
  EXPECT_EQ(read_forbidden_doc().description, "The presented credential grants no read of this resource");

  doc::OperationDescription op;
  op.responses.emplace("200", simple_json_response_doc("The project detail page",
                                                       doc::Value::object({{"name", doc::Value::string("demo")}})));
  auto denied = simple_json_response_doc("Refused", doc::Value());
  denied.content.begin()->second.example.reset();
  denied.content.begin()->second.examples.emplace("size", policy_denial_example_doc("Too large", "serve"));
  op.responses.emplace("403", std::move(denied));
  EXPECT_EQ(doc::to_json(op),
            R"({"responses":{"200":{"content":{"application/vnd.pypi.simple.v1+json":{"example":{"name":"demo"}}},)"
            R"("description":"The project detail page"},)"
            R"("403":{"content":{"application/vnd.pypi.simple.v1+json":{"examples":{"size":{"summary":"Too large",)"
            R"("value":{"action":"serve","field":"size","filename":"flask-1.0-py3-none-any.whl","project":"flask",)"
            R"("reason":"file size 2048 exceeds limit 1024","rule":"max-file-size","version":"1.0"}}}}},)"
            R"("description":"Refused"}}})");
}

TEST(ApiFragments, SearchOperation) {
  const doc::OperationDescription op = search_operation_doc();
  EXPECT_EQ(op.tags, std::vector<std::string>{"search"});
  EXPECT_EQ(op.summary, "Search one PyPI index route");
  ASSERT_EQ(op.parameters.size(), 5u);
  std::vector<std::string> names;
  for (const auto& p : op.parameters) {
    names.push_back(p.name);
    EXPECT_EQ(p.in, "query");
    EXPECT_FALSE(p.required);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"q", "type", "availability", "page", "page_size"}));
  const std::string json = doc::to_json(op);
  for (const char* part : {
           R"("enum":["override","uploaded","cached"])",
           R"("enum":["local","all"])",
           R"("enum":[25,50,100],"type":"integer")",
           R"("description":"One-based page number.","example":1,"in":"query","name":"page","required":false,)"
           R"("schema":{"type":"integer"})",
           R"("description":"Searches PyPI projects derived from cached listings, uploads, and metadata. `q` uses )"
           R"(substring matching; prefix it with `re:` for a regex. Policy-denied projects are not indexed.")",
           R"("400":{"content":{"application/json":{"example":{"error":"invalid package source type"}}},)"
           R"("description":"Invalid search parameters"})",
           R"("results":[{"available":3,"display_name":"Widget","index":0,"normalized_name":"widget",)"
           R"("route":"team/packages","summary":"A Python package."}])",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
  }
}

}  // namespace
}  // namespace didiz::pypi
