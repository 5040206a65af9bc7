#pragma once
// The API description document model: the OpenAPI objects the service's
// operation descriptions are built from, and their JSON form.
//
// Only what the descriptions fill is modelled. JSON objects are written with
// their members in ascending byte order of the key (examples too, whatever
// order they were built in); lists keep their order; unset optional members
// are left out, while a set but empty security list is written as [].
//
// Thread-safety: plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/value.hpp"

namespace didiz::driver::api_doc {

using core::codec::Value;

struct SchemaDescription {
  std::optional<std::string> type;  // "string", "integer", ...
  std::vector<Value> enum_values;   // "enum" when not empty
  std::optional<std::int64_t> minimum;
  std::optional<std::int64_t> maximum;
  friend bool operator==(const SchemaDescription&, const SchemaDescription&) = default;
};

// A schema whose type is the JSON kind of `example`.
SchemaDescription schema_from_example(const Value& example);

struct ParameterDescription {
  std::string name;
  std::string in;  // "path", "query" or "header"
  bool required = false;
  std::string description;
  std::optional<SchemaDescription> schema;
  std::optional<Value> example;
  friend bool operator==(const ParameterDescription&, const ParameterDescription&) = default;
};

// A named example of a media type: what it shows and the value.
struct ExampleDescription {
  std::string summary;
  Value value;
  friend bool operator==(const ExampleDescription&, const ExampleDescription&) = default;
};

struct MediaTypeDescription {
  std::optional<Value> example;
  std::optional<SchemaDescription> schema;
  std::map<std::string, ExampleDescription> examples = {};  // by name; written when not empty
  friend bool operator==(const MediaTypeDescription&, const MediaTypeDescription&) = default;
};

struct HeaderDescription {
  std::string description;
  std::optional<SchemaDescription> schema;
  friend bool operator==(const HeaderDescription&, const HeaderDescription&) = default;
};

struct ResponseDescription {
  std::string description;
  std::map<std::string, HeaderDescription> headers;
  std::map<std::string, MediaTypeDescription> content;  // by media type
  std::map<std::string, Value> links;
  friend bool operator==(const ResponseDescription&, const ResponseDescription&) = default;
};

// One alternative: scheme name -> scopes.
using SecurityRequirement = std::map<std::string, std::vector<std::string>>;

struct OperationDescription {
  std::vector<std::string> tags;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::vector<ParameterDescription> parameters;
  // None: no security member; an empty list: no credential is needed.
  std::optional<std::vector<SecurityRequirement>> security;
  std::map<std::string, ResponseDescription> responses;  // by status text, "401"
  friend bool operator==(const OperationDescription&, const OperationDescription&) = default;
};

// Operations by lower-case method ("get", "post", ...).
struct PathItem {
  std::map<std::string, OperationDescription> operations;
  friend bool operator==(const PathItem&, const PathItem&) = default;
};

// Path template -> path item; storing a template again replaces its item.
using Paths = std::map<std::string, PathItem>;

struct SecuritySchemeDescription {
  std::string type;    // "http"
  std::string scheme;  // "basic" or "bearer"
  std::string description;
};

struct ApiDocument {
  std::string title;
  std::string version;
  Paths paths;
  std::map<std::string, SecuritySchemeDescription> security_schemes;
};

// Compact JSON text of each object.
std::string to_json(const Value& value);
std::string to_json(const OperationDescription& operation);
std::string to_json(const ApiDocument& document);

}  // namespace didiz::driver::api_doc
