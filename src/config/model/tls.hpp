#pragma once
// Raw records of the `[tls]` and `[acme]` sections (and of the availability
// listener's `[availability.listener.tls]`, which has the `[tls]` shape).
//
// Both tables are optional at reading; validation requires what each needs.
//
// Thread-safety: plain values.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/describe.hpp"

namespace didiz::config::model {

struct RawTls {
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
};

constexpr auto describe(core::codec::Tag<RawTls>) {
  using R = RawTls;
  return core::codec::record<R>("RawTls", core::codec::field("cert", &R::cert),
                                core::codec::field("key", &R::key))
      .deny_unknown_fields();
}

// Certificates from an ACME authority. Defaults at reading: no domains, an
// empty contact, no cache directory ("acme-cache" is put in by validation), and
// the production directory.
struct RawAcme {
  std::vector<std::string> domains;
  std::string contact;
  std::optional<std::filesystem::path> cache_dir;  // key `cache-dir`
  bool staging = false;
};

constexpr auto describe(core::codec::Tag<RawAcme>) {
  using R = RawAcme;
  using core::codec::field;
  return core::codec::record<R>("RawAcme", field("domains", &R::domains).defaulted(),
                                field("contact", &R::contact).defaulted(), field("cache-dir", &R::cache_dir),
                                field("staging", &R::staging).defaulted())
      .deny_unknown_fields();
}

}  // namespace didiz::config::model
