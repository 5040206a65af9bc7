#include "config/model/auth.hpp"

namespace didiz::config::model {

bool collect_auth_extensions(core::codec::Decoder&, PartialAuthConfig& auth,
                             const core::codec::TomlTable& table) {
  for (const auto& e : table.entries()) {
    if (!declares_field<PartialAuthConfig>(e.key)) auth.extensions.mutable_entries().push_back(e);
  }
  return true;
}

}  // namespace didiz::config::model

namespace didiz::core::codec {

void Codec<config::model::PartialAuthConfig>::write(JsonWriter& w, const config::model::PartialAuthConfig& v) {
  w.begin_object();
  detail::write_record_members(w, &v, detail::record_table<config::model::PartialAuthConfig>());
  for (const auto& e : v.extensions.entries()) {
    w.key(e.key);
    config::model::write_free_toml(w, e.value);
  }
  w.end_object();
}

}  // namespace didiz::core::codec
