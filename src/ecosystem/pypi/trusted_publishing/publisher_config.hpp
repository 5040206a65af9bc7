#pragma once
// The trusted publishers an operator declares under `[auth]`, key
// `trusted_publisher`: outside identities (an issuer and the subject of its
// identity tokens) that may publish to one Python index without a stored
// password, with the projects they may publish and, optionally, the identity
// and claims their attestations must show.
//
// The value is an array of tables (or inline tables, or arrays of the eight
// fields in order); keys match exactly, unknown keys and repeated keys are
// refused, values are kept exactly as written. Reading also refuses blank
// declarations; validation adds the checks across publishers and indexes.
//
// A publisher's repository must name a writable Python index with trusted
// publishing enabled. No index setting enables it yet, so no index qualifies:
// any configured publisher is refused with the repository message rather than
// accepted with a check that cannot hold.
//
// Values and pure functions; safe from any thread.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/ecosystem.hpp"
#include "core/codec/codec.hpp"
#include "core/codec/toml_value.hpp"

namespace didiz::pypi {

struct PublisherConfig {
  std::string id;
  std::string issuer;
  std::string repository;
  std::string subject;
  std::vector<std::string> projects;
  std::map<std::string, std::string> claims;
  std::optional<std::string> attestation_identity;
  std::map<std::string, std::string> attestation_claims;
  friend bool operator==(const PublisherConfig&, const PublisherConfig&) = default;
};

inline constexpr std::string_view kTrustedPublisherKey = "trusted_publisher";
inline constexpr std::string_view kTrustedPublisherBlank =
    "auth: trusted publisher fields and project lists must not be empty";
inline constexpr std::string_view kTrustedPublisherSigningKey =
    "auth: `signing_key` is required when trusted publishers are configured";

// The publishers of the `[auth]` entries `owned` in file order (none without
// the key); the reader's error, or a decode error whose message is the
// wrong-shape or blank-declaration text.
std::expected<std::vector<PublisherConfig>, core::codec::DecodeError> read_trusted_publishers(
    const core::codec::TomlTable& owned);

// The configuration check of the adapter's `[auth]` keys: nothing when
// accepted, else the message that refuses the configuration.
std::optional<std::string> validate_trusted_publishers(const config::resolve::AuthExtensionInput& input);

// True when `index` may receive trusted publishing: a writable Python index
// whose trusted publishing is enabled. Always false until an index setting
// enables it.
bool index_accepts_trusted_publishing(const config::resolve::ResolvedIndex& index);

constexpr auto describe(core::codec::Tag<PublisherConfig>) {
  using R = PublisherConfig;
  namespace c = core::codec;
  return c::record<R>("PublisherConfig", c::field("id", &R::id), c::field("issuer", &R::issuer),
                      c::field("repository", &R::repository), c::field("subject", &R::subject),
                      c::field("projects", &R::projects).defaulted(), c::field("claims", &R::claims).defaulted(),
                      c::field("attestation_identity", &R::attestation_identity),
                      c::field("attestation_claims", &R::attestation_claims).defaulted())
      .deny_unknown_fields();
}

}  // namespace didiz::pypi
