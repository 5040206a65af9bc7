#include "ecosystem/pypi/store/shadow_candidates_doc.hpp"

#include "driver/api_doc/doc_builders.hpp"
#include "driver/api_doc/security_docs.hpp"

namespace didiz::pypi {

namespace api = driver::api_doc;
using api::Value;

namespace {

Value text(std::string_view s) { return Value::string(std::string(s)); }

api::ParameterDescription query(std::string name, bool required, std::string description,
                                api::SchemaDescription schema, Value example) {
  return {std::move(name), "query", required, std::move(description), std::move(schema), std::move(example)};
}

api::ResponseDescription bare(std::string_view description) {
  api::ResponseDescription r;
  r.description = std::string(description);
  return r;
}

Value error_body(std::string_view message) { return Value::object({{"error", text(message)}}); }

}  // namespace

api::OperationDescription describe_shadow_candidates_operation() {
  api::OperationDescription op;
  op.tags = {"operations"};
  op.summary = "Virtual repository shadowed candidates";
  op.description =
      "Explains candidate selection for one subject in a virtual repository. Each row identifies its member, source, "
      "digest, and rejection reason: `precedence` when another member supplied the artifact first, `fallback` when "
      "the fallback mode excluded a cached member, or `protected-name` when the subject is protected from upstream "
      "fallback. A recorded policy decision includes its state, matched rule, sanitized reason, and retry time. "
      "Repository readers and authorized ecosystem credentials can inspect the repository. Server operators without "
      "repository access cannot. The query reads stored records without changing selection.";
  op.security = std::vector<api::SecurityRequirement>{
      {{std::string(api::kWriteToken), {}}},
      {{std::string(api::kAdministratorPassword), {}}},
  };

  Value selected = Value::object({
      {"member", text("hosted")},
      {"source", text("hosted")},
      {"filename", text("artifact.bin")},
      {"digest", text("sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")},
      {"selected", Value::boolean(true)},
  });
  Value shadowed = Value::object({
      {"member", text("example")},
      {"source", text("cached")},
      {"filename", text("artifact.bin")},
      {"digest", text("sha256:fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210")},
      {"selected", Value::boolean(false)},
      {"reason", text("precedence")},
      {"decision", Value::object({
                       {"state", text("deny")},
                       {"rule", text("blocked-subject")},
                       {"reason", text("subject is blocked by policy")},
                       {"evaluated_at_unix", Value::signed_integer(1700000000)},
                       {"fresh", Value::boolean(true)},
                   })},
  });
  op.responses.emplace(
      "200", api::json_response_doc(
                 "The selected and shadowed candidates, artifacts ascending and the selected candidate first",
                 Value::object({{"candidates", Value::array({std::move(selected), std::move(shadowed)})},
                                {"next_cursor", Value()}})));
  op.responses.emplace("400", api::json_response_doc("A parameter is missing, unknown, duplicated, or invalid",
                                                     error_body("limit must be between 1 and 100")));
  op.responses.emplace("401", bare("No valid local or ecosystem credential was presented"));
  op.responses.emplace("403", bare("The credential cannot inspect shadowed candidates"));
  op.responses.emplace("404", bare("The repository does not exist or is not available to the local user"));
  op.responses.emplace("500", api::json_response_doc("A member's resolution scan could not complete",
                                                     error_body("shadow query failed")));
  op.responses.emplace("503", api::json_response_doc("Authentication or authorization storage is unavailable",
                                                     error_body("shadow inspection service unavailable")));

  const Value repository = text("root/pypi");
  const Value project = text("acme-pkg");
  const Value cursor = text(std::string_view("artifact.bin\x1f" "0\x1f" "hosted"));
  api::SchemaDescription limit_schema = api::schema_from_example(Value::signed_integer(25));
  limit_schema.minimum = 1;
  limit_schema.maximum = 100;
  op.parameters = {
      query("repository", true, "The virtual repository route to inspect", api::schema_from_example(repository),
            repository),
      query("project", true, "The project to explain, normalized per the Python package name rules",
            api::schema_from_example(project), project),
      query("cursor", false, "Exclusive cursor from the prior page", api::schema_from_example(cursor), cursor),
      query("limit", false, "Rows to return, from 1 through 100; defaults to 25", std::move(limit_schema),
            Value::signed_integer(25)),
  };
  return op;
}

}  // namespace didiz::pypi
