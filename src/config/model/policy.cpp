#include "config/model/policy.hpp"

#include <limits>

#include "config/model/free_toml.hpp"

namespace didiz::config::model {
namespace {

using core::codec::Decoder;
using core::codec::Event;
using core::codec::TomlValue;

core::codec::Sink* push_general_keys(Decoder& d, void* target) {
  return core::codec::detail::push_record(d, target, &core::codec::detail::record_table<PolicyConfig>());
}

// The policy is judged as a whole at its first event (its table is at hand in
// the tree); the rest of its events are then skipped.
class PolicySink final : public core::codec::Sink {
 public:
  explicit PolicySink(PolicyConfig* target) : target_(target) {}

  bool on_event(Decoder& d, const Event& e) override {
    if (e.toml == nullptr) return d.fail(std::string(kPolicyNotATable));
    const TomlValue& value = *e.toml;
    if (auto message = check_signed_integers(value, kAnyValue); !message.empty()) {
      return d.fail(std::move(message));
    }
    if (value.kind() != core::codec::TomlKind::kTable) return d.fail(std::string(kPolicyNotATable));

    PolicyConfig policy;
    if (auto st = core::codec::detail::run_toml(value, &push_general_keys, &policy); !st) {
      // The inner fault becomes the policy key's own, naming the key inside.
      std::string message = st.error().message;
      if (!st.error().key_path.empty()) {
        message += "\nin `";
        for (std::size_t i = 0; i < st.error().key_path.size(); ++i) {
          if (i) message += '.';
          message += st.error().key_path[i];
        }
        message += '`';
      }
      return d.fail(std::move(message));
    }
    for (const auto& entry : value.as_table().entries()) {
      if (!declares_field<PolicyConfig>(entry.key)) policy.rules.mutable_entries().push_back(entry);
    }
    *target_ = std::move(policy);
    core::codec::Sink* skip = d.push<core::codec::IgnoreSink>();
    return skip->on_event(d, e);
  }

  bool child_done(Decoder& d) override { return d.finish(); }

 private:
  PolicyConfig* target_;
};

TomlValue string_array(const std::vector<std::string>& items) {
  core::codec::TomlArray array;
  for (const auto& s : items) array.items.push_back(TomlValue::string(s));
  return TomlValue::array(std::move(array));
}

}  // namespace

core::Result<core::codec::TomlTable> policy_snapshot_table(const PolicyConfig& policy) {
  core::codec::TomlTable table = policy.rules;
  table.style = core::codec::TomlTableStyle::kHeader;
  auto put = [&table](std::string_view key, TomlValue value) {
    if (auto* existing = table.find(key)) {
      existing->value = std::move(value);
    } else {
      table.insert(core::codec::TomlEntry{std::string(key), {}, std::move(value)});
    }
  };
  put("allow_resources", string_array(policy.allow_resources));
  put("block_resources", string_array(policy.block_resources));
  put("protected_resources", string_array(policy.protected_resources));
  const std::pair<std::string_view, const std::optional<std::uint64_t>*> limits[] = {
      {"max_artifact_size_bytes", &policy.max_artifact_size_bytes},
      {"max_resource_size_bytes", &policy.max_resource_size_bytes},
      {"max_accounted_bytes", &policy.max_accounted_bytes},
      {"max_resources", &policy.max_resources},
  };
  for (const auto& [key, limit] : limits) {
    if (!*limit) continue;
    if (**limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return core::fail("policy limit `" + std::string(key) + "` of " + std::to_string(**limit) +
                            " exceeds the largest TOML integer",
                        "config.snapshot");
    }
    put(key, TomlValue::integer(static_cast<std::int64_t>(**limit)));
  }
  if (policy.quota_audit) put("quota_audit", TomlValue::boolean(true));
  return table;
}

}  // namespace didiz::config::model

namespace didiz::core::codec {

Sink* Codec<config::model::PolicyConfig>::push(Decoder& d, config::model::PolicyConfig* t) {
  return d.push<config::model::PolicySink>(t);
}

void Codec<config::model::PolicyConfig>::write(JsonWriter& w, const config::model::PolicyConfig& v) {
  w.begin_object();
  detail::write_record_members(w, &v, detail::record_table<config::model::PolicyConfig>());
  for (const auto& e : v.rules.entries()) {
    w.key(e.key);
    config::model::write_free_toml(w, e.value);
  }
  w.end_object();
}

}  // namespace didiz::core::codec
