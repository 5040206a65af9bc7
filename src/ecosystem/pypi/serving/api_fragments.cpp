#include "ecosystem/pypi/serving/api_fragments.hpp"

#include <string>
#include <utility>
#include <vector>

#include "driver/api_doc/doc_builders.hpp"

namespace didiz::pypi {

namespace doc = driver::api_doc;
using doc::Value;

namespace {

Value text(std::string_view s) { return Value::string(std::string(s)); }
Value integer(std::int64_t i) { return Value::signed_integer(i); }

// Path parameters are always required; the schema is the example's kind.
doc::ParameterDescription parameter(std::string_view name, std::string_view in, std::string_view description,
                                    Value example) {
  doc::SchemaDescription schema = doc::schema_from_example(example);
  return doc::ParameterDescription{std::string(name), std::string(in), in == "path", std::string(description),
                                   std::move(schema), std::move(example)};
}

doc::ParameterDescription query_choice(std::string_view name, std::string_view description,
                                       std::vector<Value> allowed) {
  doc::ParameterDescription p = parameter(name, "query", description, allowed.front());
  p.example.reset();
  p.schema->enum_values = std::move(allowed);
  return p;
}

}  // namespace

doc::ParameterDescription accept_header_param_doc() {
  return parameter("Accept", "header",
                   "Clients may rank PEP 691 JSON and PEP 503 HTML media ranges with `q` weights",
                   text(kSimpleJsonMediaType));
}

doc::ParameterDescription sha256_param_doc() {
  // The SHA-256 of the four bytes "test".
  return parameter("sha256", "path", "The artifact's sha256, lowercase hex",
                   text("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"));
}

doc::ParameterDescription project_param_doc() {
  return parameter("project", "path", "The normalized (PEP 503) project name", text("requests"));
}

doc::ParameterDescription version_param_doc() {
  return parameter("version", "path", "One release version", text("1.2.0"));
}

doc::ParameterDescription filename_param_doc(std::string_view example) {
  return parameter("filename", "path",
                   "The display filename, percent-encoded as one path segment. Separators, traversal, and control "
                   "characters are rejected.",
                   text(example));
}

doc::ResponseDescription simple_json_response_doc(std::string_view description, Value example) {
  doc::ResponseDescription r;
  r.description = std::string(description);
  r.content.emplace(std::string(kSimpleJsonMediaType), doc::MediaTypeDescription{std::move(example), std::nullopt});
  return r;
}

doc::ResponseDescription anonymous_read_refused_doc() {
  doc::ResponseDescription r;
  r.description =
      "The index does not allow anonymous reads and the request carried no usable credential; the reply carries "
      "`WWW-Authenticate: Basic realm=\"" +
      std::string(kIndexReadRealm) + "\"`";
  return r;
}

doc::ResponseDescription read_forbidden_doc() {
  doc::ResponseDescription r;
  r.description = "The presented credential grants no read of this resource";
  return r;
}

doc::ExampleDescription policy_denial_example_doc(std::string_view summary, std::string_view action) {
  return doc::ExampleDescription{std::string(summary), Value::object({
                                                           {"action", text(action)},
                                                           {"project", text("flask")},
                                                           {"filename", text("flask-1.0-py3-none-any.whl")},
                                                           {"version", text("1.0")},
                                                           {"rule", text("max-file-size")},
                                                           {"field", text("size")},
                                                           {"reason", text("file size 2048 exceeds limit 1024")},
                                                       })};
}

doc::OperationDescription search_operation_doc() {
  doc::OperationDescription op;
  op.tags = {"search"};
  op.summary = "Search one PyPI index route";
  op.description =
      "Searches PyPI projects derived from cached listings, uploads, and metadata. `q` uses substring matching; "
      "prefix it with `re:` for a regex. Policy-denied projects are not indexed.";
  op.parameters = {
      parameter("q", "query", "Search text. Prefix with `re:` to use a regex.", text("widget")),
      query_choice("type", "`uploaded`, `cached`, or `override`; omit for all sources.",
                   {text("override"), text("uploaded"), text("cached")}),
      query_choice("availability",
                   "`local` returns projects with locally available files; omit or use `all` for every indexed "
                   "project.",
                   {text("local"), text("all")}),
      parameter("page", "query", "One-based page number.", integer(1)),
      query_choice("page_size", "Page size: 25, 50, or 100.", {integer(25), integer(50), integer(100)}),
  };
  Value result = Value::object({
      {"display_name", text("Widget")},
      {"normalized_name", text("widget")},
      {"route", text("team/packages")},
      {"index", integer(0)},
      {"available", integer(3)},
      {"summary", text("A Python package.")},
  });
  Value results = Value::object({
      {"query", text("widget")},
      {"type", text("all")},
      {"availability", text("all")},
      {"page", integer(1)},
      {"page_size", integer(25)},
      {"total", integer(1)},
      {"results", Value::array({std::move(result)})},
  });
  op.responses.emplace("200", doc::json_response_doc("Search results", std::move(results)));
  op.responses.emplace("400", doc::json_response_doc("Invalid search parameters",
                                                     Value::object({{"error", text("invalid package source type")}})));
  return op;
}

}  // namespace didiz::pypi
