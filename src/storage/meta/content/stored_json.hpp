#pragma once
// Common ground of the content-metadata records: the decode wrapper that turns a
// codec failure into MetaError::Decode, the read-only refusal every writer makes
// before it begins a transaction, and the `DigestSet` object that several records
// embed.
//
// Thread-safety: pure functions and plain values.

#include <string>
#include <string_view>

#include "core/codec/codec.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

// Reads one stored document of type T (whole value, white space around it
// allowed); a failure is MetaError::Decode with the codec's message and position.
template <class T>
MetaResult<T> decode_stored(std::string_view bytes) {
  auto r = core::codec::read_json<T>(bytes);
  if (!r) return std::unexpected(MetaError::decode(r.error().display()));
  return std::move(*r);
}

// Refuses a write on a read-only handle before any transaction begins.
inline MetaStatus refuse_read_only(const MetaStore& store) {
  if (store.read_only()) return std::unexpected(MetaError::read_only());
  return {};
}

// 64 lowercase hexadecimal digits, checked when read so that no stored record
// can name a blob by a second spelling.
struct Sha256Hex {
  std::string text;
  bool operator==(const Sha256Hex&) const = default;
  auto operator<=>(const Sha256Hex&) const = default;
};
core::Result<Sha256Hex> parse_sha256_hex(std::string_view text);
std::string format_sha256_hex(const Sha256Hex& hex);
constexpr auto describe(core::codec::Tag<Sha256Hex>) {
  return core::codec::string_form<Sha256Hex>("a string", &parse_sha256_hex, &format_sha256_hex);
}

// A content digest as stored: `{"sha256":"<64 hex>"}`; any other member is refused.
struct DigestSet {
  Sha256Hex sha256;
  bool operator==(const DigestSet&) const = default;
  // The digest-keyed row form "sha256:<hex>".
  std::string prefixed_key() const { return "sha256:" + sha256.text; }
};
constexpr auto describe(core::codec::Tag<DigestSet>) {
  return core::codec::record<DigestSet>("DigestSet", core::codec::field("sha256", &DigestSet::sha256))
      .deny_unknown_fields();
}

// True when `table` is among the tables of `txn`'s view, without creating it.
MetaResult<bool> table_exists(Transaction& txn, std::string_view table);

}  // namespace didiz::storage::meta::content
