#pragma once
// How a type declares its fields once to get a strict reader (JSON and TOML
// tree) and an exact JSON writer.
//
// A type is described by a constexpr function `describe(codec::Tag<T>)` found by
// argument-dependent lookup (declare it in T's namespace, after T):
//
//   struct Revocation { std::string reason; std::int64_t created_at_unix;
//                       std::optional<std::string> note; std::uint64_t revision = 0; };
//   constexpr auto describe(codec::Tag<Revocation>) {
//     using R = Revocation;
//     return codec::record<R>("Revocation",
//         codec::field("reason", &R::reason),
//         codec::field("created_at_unix", &R::created_at_unix),
//         codec::field("note", &R::note).skip_if_absent(),
//         codec::field("revision", &R::revision).defaulted());
//   }
//
// Kinds of description:
// - record<R>(name, fields...): an object with members in any order or an array
//   of the values in field order; written as an object in field order. A
//   rest_field() collects the members that are no field (claims, extensions).
//   Fields are required unless their type is std::optional (absent reads as
//   nullopt, written as null unless skip_if_absent) or they are .defaulted()
//   (absent reads as the default). Unknown members are skipped unless
//   .deny_unknown_fields(). The expectation text in messages is "struct <name>"
//   unless .expecting(text) says otherwise.
// - unit_enum<E>(name, words...): a C++ enumeration whose values 0..N-1 are
//   written as the words; read from the word, or the one-member object
//   {"word":null} (TOML: { word = {} } or { word = [] }).
// - variant_enum<V>(name, alt(words)...): a std::variant whose alternatives are
//   unit variants (empty types), struct variants (described records) or newtype
//   variants (anything else). Externally tagged by default ("word" for a unit
//   variant, {"word": content} otherwise); .internally_tagged("key") puts the tag
//   as a member beside the variant's own fields ({"key":"word", ...fields}); its
//   reader gathers the whole value first, since the tag may come last, and also
//   takes the array form [tag, fields...]. The tag is a string unless
//   .tag_by_position() also lets a JSON reader take the variant's position
//   (0, 1, ...) in its place, for stored forms whose older writers used it.
//   A newtype alternative of an internally tagged enumeration must write an object.
// - string_form<T>(expecting, parse, format): a value read from and written as a
//   JSON/TOML string through the given functions (digests, ids, timestamps).
//
// Built-in types: bool, the integer types (expectation "u8".."u64", "i8".."i64"),
// Usize ("usize"), NonZero<T> ("a nonzero u32"...), float and double, std::string
// ("a string"), std::filesystem::path ("path string"; a NUL inside is refused), std::optional<T>,
// std::vector<T> ("a sequence"; std::vector<std::uint8_t> is a byte string written
// as an array of decimal numbers), std::map<std::string, V> ("a map"), Value.
//
// A type that fits none of these specialises codec::Codec<T> (see
// core/codec/detail/codec_impl.hpp) with push() and write().
//
// Thread-safety: descriptions are constant data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.hpp"

namespace didiz::core::codec {

template <class T>
struct Tag {};

// ---- fields and records ----

enum class Presence : std::uint8_t {
  kRequired,  // absent: "missing field `x`"
  kOptional,  // std::optional member: absent reads as nullopt
  kDefault,   // absent reads as the default
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class M>
struct FieldDesc {
  using Record = R;
  using Member = M;

  std::string_view name;
  M R::*member = nullptr;
  Presence presence = Presence::kRequired;
  M (*make_default)() = nullptr;     // kDefault: nullptr means a value-initialised M
  bool (*skip)(const M&) = nullptr;  // writer leaves the member out when it returns true
  // Whether the two above are set (a function pointer's value is not usable in
  // a constant expression, its presence is).
  bool has_make_default = false;
  bool has_skip = false;
  bool is_rest = false;  // see rest_field()

  // Absent reads as a value-initialised M.
  constexpr FieldDesc defaulted() const {
    FieldDesc f = *this;
    f.presence = Presence::kDefault;
    return f;
  }
  // Absent reads as `fn()`. REQUIRES: fn is not null.
  constexpr FieldDesc defaulted(M (*fn)()) const {
    FieldDesc f = *this;
    f.presence = Presence::kDefault;
    f.make_default = fn;
    f.has_make_default = true;
    return f;
  }
  // The writer leaves the member out when the optional is empty.
  constexpr FieldDesc skip_if_absent() const
    requires IsOptional<M>::value
  {
    FieldDesc f = *this;
    f.skip = [](const M& m) { return !m.has_value(); };
    f.has_skip = true;
    return f;
  }
  // The writer leaves the member out when the value is empty (strings, lists, maps).
  constexpr FieldDesc skip_if_empty() const {
    FieldDesc f = *this;
    f.skip = [](const M& m) { return m.empty(); };
    f.has_skip = true;
    return f;
  }
  // The writer leaves the member out when `pred` holds. REQUIRES: pred is not null.
  constexpr FieldDesc skip_when(bool (*pred)(const M&)) const {
    FieldDesc f = *this;
    f.skip = pred;
    f.has_skip = true;
    return f;
  }
};

template <class R, class M>
constexpr FieldDesc<R, M> field(std::string_view name, M R::*member) {
  FieldDesc<R, M> f;
  f.name = name;
  f.member = member;
  f.presence = IsOptional<M>::value ? Presence::kOptional : Presence::kRequired;
  return f;
}

// The member that collects every member of the object that is not one of the
// record's fields, in input order, instead of skipping them. M is Value (kept as
// a JSON object) or a described record read from the collected members. The
// writer puts its members at the rest field's place (last when keys are sorted),
// at the level of the record's own members. A record with a
// rest field has no array form. At most one per record.
template <class R, class M>
constexpr FieldDesc<R, M> rest_field(M R::*member) {
  FieldDesc<R, M> f;
  f.member = member;
  f.presence = Presence::kDefault;
  f.is_rest = true;
  return f;
}

template <class R, class... F>
struct RecordDesc {
  static constexpr std::size_t kFieldCount = sizeof...(F);
  static_assert(kFieldCount <= 128, "a record holds at most 128 fields");

  std::string_view name;
  std::tuple<F...> fields;
  bool deny_unknown = false;
  std::string_view expecting_text;  // empty: "struct <name>"

  // Unknown members fail with "unknown field `x`, expected ...".
  constexpr RecordDesc deny_unknown_fields() const {
    RecordDesc r = *this;
    r.deny_unknown = true;
    return r;
  }
  // The expectation text in messages, instead of "struct <name>".
  constexpr RecordDesc expecting(std::string_view text) const {
    RecordDesc r = *this;
    r.expecting_text = text;
    return r;
  }
};

template <class R, class... F>
constexpr RecordDesc<R, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::Record, R> && ...), "every field must belong to R");
  return RecordDesc<R, F...>{name, std::tuple<F...>(fields...), false, {}};
}

// ---- enumerations ----

template <class E, std::size_t N>
struct UnitEnumDesc {
  std::string_view name;
  std::array<std::string_view, N> words;  // words[i] names the value E(i)
};

template <class E, class... W>
constexpr UnitEnumDesc<E, sizeof...(W)> unit_enum(std::string_view name, W... words) {
  static_assert(std::is_enum_v<E>);
  return UnitEnumDesc<E, sizeof...(W)>{name, {std::string_view(words)...}};
}

struct AltDesc {
  std::string_view word;         // the tag on the wire
  std::string_view display_name; // the variant's name in expectation texts; empty: the word

  constexpr AltDesc named(std::string_view n) const { return AltDesc{word, n}; }
};

constexpr AltDesc alt(std::string_view word) { return AltDesc{word, {}}; }

template <class V, std::size_t N>
struct VariantEnumDesc {
  std::string_view name;
  std::array<AltDesc, N> alts;  // alts[i] describes std::variant_alternative_t<i, V>
  std::string_view tag;         // empty: externally tagged
  bool tag_by_position_ = false;

  constexpr VariantEnumDesc internally_tagged(std::string_view tag_key) const {
    VariantEnumDesc v = *this;
    v.tag = tag_key;
    return v;
  }
  // An internally tagged JSON reader also takes the variant's position as the tag.
  constexpr VariantEnumDesc tag_by_position() const {
    VariantEnumDesc v = *this;
    v.tag_by_position_ = true;
    return v;
  }
};

template <class V, class... A>
constexpr VariantEnumDesc<V, sizeof...(A)> variant_enum(std::string_view name, A... alts) {
  static_assert(std::variant_size_v<V> == sizeof...(A), "one alt() per alternative");
  return VariantEnumDesc<V, sizeof...(A)>{name, {alts...}, {}, false};
}

// ---- string forms ----

template <class T>
struct StringFormDesc {
  std::string_view expecting;
  // Returns the value, or the failure whose message() is the whole message.
  core::Result<T> (*parse)(std::string_view);
  std::string (*format)(const T&);
};

template <class T>
constexpr StringFormDesc<T> string_form(std::string_view expecting,
                                        core::Result<T> (*parse)(std::string_view),
                                        std::string (*format)(const T&)) {
  return StringFormDesc<T>{expecting, parse, format};
}

// ---- integer wrappers with their own expectation texts ----

// A machine-width unsigned integer, named "usize" in messages.
struct Usize {
  std::size_t value = 0;
  friend bool operator==(const Usize&, const Usize&) = default;
};

// An unsigned integer that refuses zero ("a nonzero u32"). T is std::uint16_t,
// std::uint32_t, std::uint64_t or Usize.
template <class T>
struct NonZero {
  T value{1};
  friend bool operator==(const NonZero&, const NonZero&) = default;
};

}  // namespace didiz::core::codec

