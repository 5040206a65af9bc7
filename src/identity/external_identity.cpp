#include "identity/external_identity.hpp"

#include "core/text/utf8.hpp"

namespace didiz::identity {
namespace {

bool is_provider_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// True when `text` holds a control character (or is not well-formed UTF-8,
// which no caller can hand over from a decoded JSON or header text).
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = core::text::decode_utf8(text.substr(pos));
    if (!cp) return true;
    if (cp->value < 0x20 || (cp->value >= 0x7F && cp->value <= 0x9F)) return true;
    pos += cp->length;
  }
  return false;
}

IdentityResult<std::string> validate_text(std::string_view candidate, std::size_t max_bytes, IdentityError empty,
                                          IdentityError too_long, IdentityError control) {
  if (candidate.empty()) return std::unexpected(empty);
  if (candidate.size() > max_bytes) return std::unexpected(too_long);
  if (has_control_character(candidate)) return std::unexpected(control);
  return std::string(candidate);
}

}  // namespace

IdentityResult<std::string> validate_provider_id(std::string_view candidate) {
  if (candidate.empty()) return std::unexpected(IdentityError::kProviderIdEmpty);
  if (candidate.size() > kMaxProviderIdBytes) return std::unexpected(IdentityError::kProviderIdTooLong);
  for (unsigned char c : candidate) {
    if (!is_provider_byte(c)) return std::unexpected(IdentityError::kProviderIdCharacter);
  }
  return std::string(candidate);
}

IdentityResult<std::string> validate_provider_id(std::string&& candidate) {
  std::string owned = std::move(candidate);
  return validate_provider_id(std::string_view(owned));
}

IdentityResult<std::string> validate_external_subject(std::string_view candidate) {
  return validate_text(candidate, kMaxExternalSubjectBytes, IdentityError::kSubjectEmpty,
                       IdentityError::kSubjectTooLong, IdentityError::kSubjectControl);
}

IdentityResult<std::string> validate_external_group(std::string_view candidate) {
  return validate_text(candidate, kMaxExternalGroupBytes, IdentityError::kGroupEmpty, IdentityError::kGroupTooLong,
                       IdentityError::kGroupControl);
}

namespace {

namespace codec = core::codec;

// Wire forms whose reading applies the rules, so a failure carries the rule's
// message and the reader's position.
struct ProviderIdText {
  std::string value;
};
struct SubjectText {
  std::string value;
};
struct ExternalIdentityWire {
  ProviderIdText provider;
  SubjectText subject;
};

// The overload set of validate_provider_id cannot be a template argument.
IdentityResult<std::string> check_provider_id(std::string_view text) { return validate_provider_id(text); }

template <IdentityResult<std::string> (*Validate)(std::string_view), class T>
core::Result<T> parse_checked(std::string_view text) {
  auto v = Validate(text);
  if (!v) return std::unexpected(to_error(v.error()));
  return T{std::move(*v)};
}

constexpr auto describe(codec::Tag<ProviderIdText>) {
  return codec::string_form<ProviderIdText>(
      "a provider ID", &parse_checked<check_provider_id, ProviderIdText>,
      [](const ProviderIdText& t) { return t.value; });
}

constexpr auto describe(codec::Tag<SubjectText>) {
  return codec::string_form<SubjectText>("an external subject", &parse_checked<validate_external_subject, SubjectText>,
                                         [](const SubjectText& t) { return t.value; });
}

constexpr auto describe(codec::Tag<ExternalIdentityWire>) {
  using W = ExternalIdentityWire;
  return codec::record<W>("ExternalIdentity", codec::field("provider", &W::provider),
                          codec::field("subject", &W::subject));
}

class ExternalIdentitySink final : public codec::Sink {
 public:
  explicit ExternalIdentitySink(ExternalIdentity* target) : target_(target) {}
  bool on_event(codec::Decoder& d, const codec::Event& e) override {
    return codec::Codec<ExternalIdentityWire>::push(d, &wire_)->on_event(d, e);
  }
  bool child_done(codec::Decoder& d) override {
    target_->provider = std::move(wire_.provider.value);
    target_->subject = std::move(wire_.subject.value);
    return d.finish();
  }

 private:
  ExternalIdentity* target_;
  ExternalIdentityWire wire_;
};

}  // namespace
}  // namespace didiz::identity

namespace didiz::core::codec {

Sink* Codec<identity::ExternalIdentity>::push(Decoder& d, identity::ExternalIdentity* target) {
  return d.push<identity::ExternalIdentitySink>(target);
}

void Codec<identity::ExternalIdentity>::write(JsonWriter& w, const identity::ExternalIdentity& value) {
  w.begin_object();
  w.key("provider");
  w.string(value.provider);
  w.key("subject");
  w.string(value.subject);
  w.end_object();
}

}  // namespace didiz::core::codec
