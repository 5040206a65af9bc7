#include "identity/acl_codec.hpp"

namespace didiz::core::codec {
namespace {

class ActionSetSink final : public detail::SequenceSink {
 public:
  explicit ActionSetSink(identity::AclActionSet* target) : target_(target) {}

  bool child_done(Decoder&) override {
    target_->insert(element_);
    return true;
  }

 protected:
  Sink* push_element(Decoder& d) override { return Codec<identity::AclAction>::push(d, &element_); }

 private:
  identity::AclActionSet* target_;
  identity::AclAction element_ = identity::AclAction::kRead;
};

}  // namespace

Sink* Codec<identity::AclActionSet>::push(Decoder& d, identity::AclActionSet* target) {
  return d.push<ActionSetSink>(target);
}

void Codec<identity::AclActionSet>::write(JsonWriter& w, const identity::AclActionSet& set) {
  w.begin_array();
  for (identity::AclAction a : set.to_vector()) Codec<identity::AclAction>::write(w, a);
  w.end_array();
}

}  // namespace didiz::core::codec

namespace didiz::identity {

core::codec::DecodeResult<std::vector<Grant>> read_grant_list(std::string_view json) {
  return core::codec::read_json<std::vector<Grant>>(json);
}

}  // namespace didiz::identity
