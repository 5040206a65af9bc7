#include "driver/api_doc/doc_builders.hpp"

namespace didiz::driver::api_doc {
namespace {

Value text(std::string_view s) { return Value::string(std::string(s)); }
Value integer(std::int64_t i) { return Value::signed_integer(i); }

ParameterDescription query_parameter(std::string name, std::string description, SchemaDescription schema,
                                     Value example) {
  return ParameterDescription{std::move(name), "query", false, std::move(description), std::move(schema),
                              std::move(example)};
}

SchemaDescription with_enum(SchemaDescription schema, std::vector<Value> values) {
  schema.enum_values = std::move(values);
  return schema;
}

}  // namespace

ParameterDescription route_parameter_doc() {
  Value example = text("team/catalog");
  SchemaDescription schema = schema_from_example(example);
  return ParameterDescription{"route", "path", true, "The index route, for example `team/catalog`", std::move(schema),
                              std::move(example)};
}

ResponseDescription media_response_doc(std::string_view description, std::string_view media_type,
                                       std::string_view example) {
  ResponseDescription r;
  r.description = std::string(description);
  r.content.emplace(std::string(media_type), MediaTypeDescription{text(example), std::nullopt});
  return r;
}

ResponseDescription json_response_doc(std::string_view description, Value example) {
  ResponseDescription r;
  r.description = std::string(description);
  r.content.emplace("application/json", MediaTypeDescription{std::move(example), std::nullopt});
  return r;
}

OperationDescription search_operation_doc() {
  OperationDescription op;
  op.tags = {"search"};
  op.summary = "Search cached resources";
  op.description =
      "Searches the derived artifact index built from cached listings, local writes, and cached metadata. `q` uses "
      "substring matching and needs at least two characters; prefix it with `re:` for a regex, which reads every "
      "indexed document and is restricted to operators. Index policy removes denied entries before indexing. Results "
      "are sorted by display name and paged without collecting every match.";
  SchemaDescription string_schema = schema_from_example(text(""));
  SchemaDescription integer_schema = schema_from_example(integer(1));
  SchemaDescription page_schema = integer_schema;
  page_schema.minimum = 1;
  op.parameters = {
      query_parameter("q",
                      "Search text of at least two characters. Prefix with `re:` to use a regex, which operators alone "
                      "may run.",
                      string_schema, text("widget")),
      query_parameter("type", "`uploaded`, `cached`, or `override`; omit for all sources.",
                      with_enum(string_schema, {text("uploaded"), text("cached"), text("override")}), text("override")),
      query_parameter("availability",
                      "`local` returns only resources whose bytes are available from local storage now; omit or `all` "
                      "returns every indexed resource.",
                      with_enum(string_schema, {text("local"), text("all")}), text("local")),
      query_parameter("page", "One-based page number.", page_schema, integer(1)),
      query_parameter("page_size", "Page size: 25, 50, or 100.",
                      with_enum(integer_schema, {integer(25), integer(50), integer(100)}), integer(25)),
  };
  Value result = Value::object({
      {"available", Value::boolean(true)},
      {"display_label", text("Widget")},
      {"ecosystem", text("pypi")},
      {"index", text("team/catalog")},
      {"resource_key", text("widget")},
      {"route", text("team/catalog")},
      {"summary", text("An indexed artifact.")},
      {"type", text("cached")},
      {"type_label", text("project")},
  });
  Value page = Value::object({
      {"availability", text("all")},
      {"page", integer(1)},
      {"page_size", integer(25)},
      {"query", text("widget")},
      {"results", Value::array({std::move(result)})},
      {"total", integer(1)},
      {"type", text("all")},
  });
  op.responses.emplace("200", json_response_doc("Search results", std::move(page)));
  op.responses.emplace("400", json_response_doc("Invalid search parameters",
                                                Value::object({{"error", text("invalid resource source type")}})));
  op.responses.emplace(
      "403", json_response_doc("Pattern search without operator authority",
                               Value::object({{"error", text("pattern search requires operator authority")}})));
  return op;
}

ApiDocument build_openapi_document(const std::vector<std::shared_ptr<const EcosystemApiDocs>>& adapters,
                                   bool reads_protected, std::string version) {
  ApiDocument doc;
  doc.title = "didiz";
  doc.version = std::move(version);
  // Search reads index contents: it asks for the credentials reads need.
  const OperationAccess read = reads_protected ? OperationAccess::kIndexRead : OperationAccess::kOpen;
  ResponseDescription refused;
  refused.description = "The request carried no credential that lets it read the searched indexes";
  doc.paths["/+search"].operations.emplace("get", apply_operation_security(search_operation_doc(), read, refused));
  for (const auto& adapter : adapters) {
    if (adapter) doc.paths = adapter->describe(std::move(doc.paths), reads_protected);
  }
  doc.security_schemes.emplace(
      std::string(kIndexAccessToken),
      SecuritySchemeDescription{"http", "basic",
                                "The password is an access token of the target hosted index, granting reads of the "
                                "requested resource."});
  doc.security_schemes.emplace(
      std::string(kBearerGrant),
      SecuritySchemeDescription{"http", "bearer",
                                "A grant token this deployment minted: a scoped API token, or one an OCI client "
                                "obtained from `GET /v2/token`."});
  doc.security_schemes.emplace(
      std::string(kWriteToken),
      SecuritySchemeDescription{"http", "basic", "The password is a write-granting access token of the hosted index."});
  doc.security_schemes.emplace(
      std::string(kAdministratorPassword),
      SecuritySchemeDescription{"http", "basic",
                                "A local server user's display name and password. Each operation checks the user's "
                                "role against its protected resource."});
  return doc;
}

}  // namespace didiz::driver::api_doc
