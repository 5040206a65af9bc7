#include "driver/api_doc/openapi_model.hpp"

#include "core/codec/codec.hpp"

namespace didiz::driver::api_doc {
namespace {

using core::codec::JsonWriter;

constexpr core::codec::WriteOptions kSortedKeys{.pretty = false, .sort_keys = true};

void write(JsonWriter& w, const Value& v);
void write(JsonWriter& w, const SchemaDescription& s);
void write(JsonWriter& w, const ParameterDescription& p);
void write(JsonWriter& w, const MediaTypeDescription& m);
void write(JsonWriter& w, const HeaderDescription& h);
void write(JsonWriter& w, const ResponseDescription& r);
void write(JsonWriter& w, const OperationDescription& o);
void write(JsonWriter& w, const PathItem& item);
void write(JsonWriter& w, const SecuritySchemeDescription& s);

// Example values are written by the codec's own value writer; the writers
// below are made with sorted keys, so object members come in ascending byte
// order of their keys (a stable sort keeps repeated keys in their order).
void write(JsonWriter& w, const Value& v) { core::codec::Codec<Value>::write(w, v); }

void write(JsonWriter& w, const SchemaDescription& s) {
  w.begin_object();
  if (!s.enum_values.empty()) {
    w.key("enum");
    w.begin_array();
    for (const Value& v : s.enum_values) write(w, v);
    w.end_array();
  }
  if (s.maximum) {
    w.key("maximum");
    w.signed_integer(*s.maximum);
  }
  if (s.minimum) {
    w.key("minimum");
    w.signed_integer(*s.minimum);
  }
  if (s.type) {
    w.key("type");
    w.string(*s.type);
  }
  w.end_object();
}

void write(JsonWriter& w, const ParameterDescription& p) {
  w.begin_object();
  w.key("description");
  w.string(p.description);
  if (p.example) {
    w.key("example");
    write(w, *p.example);
  }
  w.key("in");
  w.string(p.in);
  w.key("name");
  w.string(p.name);
  w.key("required");
  w.boolean(p.required);
  if (p.schema) {
    w.key("schema");
    write(w, *p.schema);
  }
  w.end_object();
}

void write(JsonWriter& w, const MediaTypeDescription& m) {
  w.begin_object();
  if (m.example) {
    w.key("example");
    write(w, *m.example);
  }
  if (!m.examples.empty()) {
    w.key("examples");
    w.begin_object();
    for (const auto& [name, example] : m.examples) {
      w.key(name);
      w.begin_object();
      w.key("summary");
      w.string(example.summary);
      w.key("value");
      write(w, example.value);
      w.end_object();
    }
    w.end_object();
  }
  if (m.schema) {
    w.key("schema");
    write(w, *m.schema);
  }
  w.end_object();
}

void write(JsonWriter& w, const HeaderDescription& h) {
  w.begin_object();
  w.key("description");
  w.string(h.description);
  if (h.schema) {
    w.key("schema");
    write(w, *h.schema);
  }
  w.end_object();
}

template <class T>
void write_map(JsonWriter& w, std::string_view key, const std::map<std::string, T>& map) {
  if (map.empty()) return;
  w.key(key);
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    write(w, v);
  }
  w.end_object();
}

void write(JsonWriter& w, const ResponseDescription& r) {
  w.begin_object();
  write_map(w, "content", r.content);
  w.key("description");
  w.string(r.description);
  write_map(w, "headers", r.headers);
  write_map(w, "links", r.links);
  w.end_object();
}

void write(JsonWriter& w, const OperationDescription& o) {
  w.begin_object();
  if (o.description) {
    w.key("description");
    w.string(*o.description);
  }
  if (!o.parameters.empty()) {
    w.key("parameters");
    w.begin_array();
    for (const auto& p : o.parameters) write(w, p);
    w.end_array();
  }
  write_map(w, "responses", o.responses);
  if (o.security) {
    w.key("security");
    w.begin_array();
    for (const SecurityRequirement& requirement : *o.security) {
      w.begin_object();
      for (const auto& [scheme, scopes] : requirement) {
        w.key(scheme);
        w.begin_array();
        for (const auto& scope : scopes) w.string(scope);
        w.end_array();
      }
      w.end_object();
    }
    w.end_array();
  }
  if (o.summary) {
    w.key("summary");
    w.string(*o.summary);
  }
  if (!o.tags.empty()) {
    w.key("tags");
    w.begin_array();
    for (const auto& t : o.tags) w.string(t);
    w.end_array();
  }
  w.end_object();
}

void write(JsonWriter& w, const PathItem& item) {
  w.begin_object();
  for (const auto& [method, operation] : item.operations) {
    w.key(method);
    write(w, operation);
  }
  w.end_object();
}

void write(JsonWriter& w, const SecuritySchemeDescription& s) {
  w.begin_object();
  w.key("description");
  w.string(s.description);
  w.key("scheme");
  w.string(s.scheme);
  w.key("type");
  w.string(s.type);
  w.end_object();
}

}  // namespace

SchemaDescription schema_from_example(const Value& example) {
  SchemaDescription s;
  switch (example.kind()) {
    case Value::Kind::kNull: s.type = "null"; break;
    case Value::Kind::kBool: s.type = "boolean"; break;
    case Value::Kind::kSigned:
    case Value::Kind::kUnsigned: s.type = "integer"; break;
    case Value::Kind::kFloat: s.type = "number"; break;
    case Value::Kind::kString: s.type = "string"; break;
    case Value::Kind::kArray: s.type = "array"; break;
    case Value::Kind::kObject: s.type = "object"; break;
  }
  return s;
}

std::string to_json(const Value& value) {
  std::string out;
  JsonWriter w(out, kSortedKeys);
  write(w, value);
  return out;
}

std::string to_json(const OperationDescription& operation) {
  std::string out;
  JsonWriter w(out, kSortedKeys);
  write(w, operation);
  return out;
}

std::string to_json(const ApiDocument& document) {
  std::string out;
  JsonWriter w(out, kSortedKeys);
  w.begin_object();
  w.key("components");
  w.begin_object();
  write_map(w, "securitySchemes", document.security_schemes);
  w.end_object();
  w.key("info");
  w.begin_object();
  w.key("title");
  w.string(document.title);
  w.key("version");
  w.string(document.version);
  w.end_object();
  w.key("openapi");
  w.string("3.1.0");
  w.key("paths");
  w.begin_object();
  for (const auto& [path, item] : document.paths) {
    w.key(path);
    write(w, item);
  }
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace didiz::driver::api_doc
