#include "http/token_actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/codec/codec.hpp"
#include "core/codec/json_writer.hpp"

namespace didiz::http {

namespace {

constexpr std::string_view kExpected = "expected one of `read`, `write`, `delete`";

core::Error invalid(std::string_view what) {
  return core::Error(fmt::format("unknown variant {}, {}", what, kExpected), "http.token_actions");
}

std::optional<identity::AclAction> action_named(std::string_view name) {
  if (name == "read") return identity::AclAction::kRead;
  if (name == "write") return identity::AclAction::kWrite;
  if (name == "delete") return identity::AclAction::kDelete;
  return std::nullopt;
}

std::string quoted(const core::codec::Value& v) {
  return core::codec::write_json(v);
}

}  // namespace

core::Result<std::vector<identity::AclAction>> read_token_actions(const core::codec::Value& value) {
  if (value.kind() != core::codec::Value::Kind::kArray) {
    return core::fail(fmt::format("invalid type: {}, expected an array of actions", quoted(value)),
                      "http.token_actions");
  }
  std::vector<identity::AclAction> out;
  out.reserve(value.as_array().size());
  for (const core::codec::Value& item : value.as_array()) {
    std::optional<identity::AclAction> action;
    if (item.kind() == core::codec::Value::Kind::kString) {
      action = action_named(item.as_string());
    } else if (item.kind() == core::codec::Value::Kind::kObject && item.as_object().size() == 1 &&
               item.as_object().front().second.is_null()) {
      action = action_named(item.as_object().front().first);
    }
    if (!action) return std::unexpected(invalid(quoted(item)));
    out.push_back(*action);
  }
  return out;
}

core::Result<std::vector<identity::AclAction>> read_token_actions_json(std::string_view json) {
  auto value = core::codec::read_json<core::codec::Value>(json);
  if (!value) return core::fail(value.error().display(), "http.token_actions");
  return read_token_actions(*value);
}

std::string visible_fields(std::span<const CandidateField> fields, std::uint8_t grant) {
  std::vector<const CandidateField*> kept;
  for (const CandidateField& f : fields) {
    if ((f.visibility & grant & 3) == (f.visibility & 3)) kept.push_back(&f);
  }
  std::sort(kept.begin(), kept.end(), [](const CandidateField* a, const CandidateField* b) { return a->name < b->name; });
  std::string out = "{";
  for (const CandidateField* f : kept) {
    if (out.size() > 1) out += ',';
    core::codec::append_json_string(out, f->name);
    out += ':';
    out += quoted(f->value);
  }
  out += '}';
  return out;
}

}  // namespace didiz::http
