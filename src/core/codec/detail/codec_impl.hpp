#pragma once
// Internals of the typed codec: the Codec<T> trait that gives each type its
// reading sink and its writer, and the type-erased tables that let one
// non-template sink serve every record and enumeration (so that each described
// type adds little code). Include core/codec/codec.hpp instead.
//
// Codec<T> provides:
//   static Sink* push(Decoder&, T* target);   // pushes the sink that reads a T
//   static void write(JsonWriter&, const T&);
// Specialise it for a type whose rule fits none of the descriptions.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/codec/describe.hpp"
#include "core/codec/json_writer.hpp"
#include "core/codec/sink.hpp"
#include "core/codec/value.hpp"

namespace didiz::core::codec {

template <class T, class Enable = void>
struct Codec;

template <class T>
concept Described = requires { describe(Tag<T>{}); };

// Types whose Codec reads a value from its first event alone (numbers, booleans,
// strings, and optionals of those).
template <class T>
concept ScalarCodec = requires(Decoder& d, const Event& e, T* t) {
  { Codec<T>::read_scalar(d, e, t) } -> std::same_as<bool>;
};

namespace detail {

template <class T>
inline constexpr auto kDescription = describe(Tag<T>{});

// ---- scalars (sinks in scalar_sinks.cpp) ----

// Range and texts of an integer type. The value is stored through `store`.
struct IntRule {
  std::string_view expecting;  // "u16", "i64", "a nonzero u32"...
  bool is_signed;
  std::int64_t min;            // for signed types
  std::uint64_t max;
  bool nonzero;
  void (*store_signed)(void* target, std::int64_t v);
  void (*store_unsigned)(void* target, std::uint64_t v);
};

// Scalar readers: read one value from the event that starts it, without a
// sink of its own (the fast path of record fields and list elements). False
// after failing the decoder.
bool read_integer(Decoder& d, const Event& e, void* target, const IntRule* rule);
bool read_bool(Decoder& d, const Event& e, bool* target);
bool read_double(Decoder& d, const Event& e, double* target);
bool read_float(Decoder& d, const Event& e, float* target);
bool read_string(Decoder& d, const Event& e, std::string* target);
bool read_path(Decoder& d, const Event& e, std::filesystem::path* target);

Sink* push_integer(Decoder& d, void* target, const IntRule* rule);
Sink* push_bool(Decoder& d, bool* target);
Sink* push_double(Decoder& d, double* target);
Sink* push_float(Decoder& d, float* target);
Sink* push_string(Decoder& d, std::string* target);
Sink* push_path(Decoder& d, std::filesystem::path* target);
Sink* push_value(Decoder& d, Value* target);
void write_value(JsonWriter& w, const Value& v);
// Writes the members of an object value without its braces (nothing for another kind).
void write_value_members(JsonWriter& w, const Value& v);

// Fails the read with "invalid type: <what e is>, expected <expecting>".
bool fail_invalid_type(Decoder& d, const Event& e, std::string_view expecting);
// The description of what an event starts ("string \"x\"", "map"...).
std::string describe_event(const Event& e);

template <class I>
consteval std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else return "integer";
}

template <class I>
constexpr IntRule make_int_rule(std::string_view expecting, bool nonzero) {
  IntRule s{};
  s.expecting = expecting;
  s.is_signed = std::is_signed_v<I>;
  s.min = std::is_signed_v<I> ? static_cast<std::int64_t>(std::numeric_limits<I>::min()) : 0;
  s.max = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
  s.nonzero = nonzero;
  s.store_signed = [](void* t, std::int64_t v) { *static_cast<I*>(t) = static_cast<I>(v); };
  s.store_unsigned = [](void* t, std::uint64_t v) { *static_cast<I*>(t) = static_cast<I>(v); };
  return s;
}

template <class I>
inline constexpr IntRule kIntRule = make_int_rule<I>(int_name<I>(), false);

// ---- records (record_sink.cpp) ----

struct FieldEntry {
  std::string_view name;
  Presence presence;
  bool rest;  // collects the unknown members (rest_field)
  Sink* (*push)(Decoder&, void* record);
  void (*set_default)(void* record);        // kDefault only
  // Reads a scalar field from its one event; nullptr for other fields.
  bool (*read_scalar)(Decoder&, const Event&, void* record);
  void (*write)(JsonWriter&, const void* record);
  bool (*skip)(const void* record);         // nullptr: never skipped
};

struct RecordTable {
  std::string_view name;
  std::string expecting;           // "struct X" (or the description's text)
  std::string expecting_elements;  // "struct X with N elements"
  std::span<const FieldEntry> fields;
  std::vector<std::string_view> names;     // for messages, in field order
  std::vector<std::uint16_t> sorted;       // field indexes in ascending key order
  bool deny_unknown;
  std::size_t rest = kNoRest;              // index of the rest field
  static constexpr std::size_t kNoRest = static_cast<std::size_t>(-1);
};

// `expecting` overrides the table's own text (struct variants); empty: the table's.
Sink* push_record(Decoder& d, void* target, const RecordTable* table,
                  std::string_view expecting = {}, std::string_view expecting_elements = {});
void write_record(JsonWriter& w, const void* record, const RecordTable& table);
// Writes the members only (no braces), for internally tagged variants.
void write_record_members(JsonWriter& w, const void* record, const RecordTable& table);
RecordTable make_record_table(std::string_view name, std::string_view expecting,
                              std::span<const FieldEntry> fields, bool deny_unknown);

template <class R>
const RecordTable& record_table();

template <class R, std::size_t I>
constexpr FieldEntry make_field_entry() {
  using F = std::tuple_element_t<I, std::remove_cvref_t<decltype(kDescription<R>.fields)>>;
  using M = typename F::Member;
  constexpr const F& f = std::get<I>(kDescription<R>.fields);
  FieldEntry e{};
  e.name = f.name;
  e.presence = f.presence;
  e.rest = f.is_rest;
  e.push = [](Decoder& d, void* r) -> Sink* {
    return Codec<M>::push(d, &(static_cast<R*>(r)->*(std::get<I>(kDescription<R>.fields).member)));
  };
  e.read_scalar = nullptr;
  if constexpr (!f.is_rest && ScalarCodec<M>) {
    e.read_scalar = [](Decoder& d, const Event& ev, void* r) {
      return Codec<M>::read_scalar(d, ev, &(static_cast<R*>(r)->*(std::get<I>(kDescription<R>.fields).member)));
    };
  }
  e.set_default = nullptr;
  if constexpr (f.presence == Presence::kDefault) {
    e.set_default = [](void* r) {
      constexpr const F& ff = std::get<I>(kDescription<R>.fields);
      if constexpr (ff.has_make_default) {
        static_cast<R*>(r)->*(ff.member) = ff.make_default();
      } else {
        static_cast<R*>(r)->*(ff.member) = M{};
      }
    };
  }
  if constexpr (f.is_rest) {
    // Members at the level of the record's own.
    e.write = [](JsonWriter& w, const void* r) {
      const M& m = static_cast<const R*>(r)->*(std::get<I>(kDescription<R>.fields).member);
      if constexpr (std::is_same_v<M, Value>) {
        write_value_members(w, m);
      } else {
        write_record_members(w, &m, record_table<M>());
      }
    };
  } else {
    e.write = [](JsonWriter& w, const void* r) {
      Codec<M>::write(w, static_cast<const R*>(r)->*(std::get<I>(kDescription<R>.fields).member));
    };
  }
  e.skip = nullptr;
  if constexpr (f.has_skip) {
    e.skip = [](const void* r) {
      constexpr const F& ff = std::get<I>(kDescription<R>.fields);
      return ff.skip(static_cast<const R*>(r)->*(ff.member));
    };
  }
  return e;
}

template <class R, std::size_t... I>
constexpr auto make_field_entries(std::index_sequence<I...>) {
  return std::array<FieldEntry, sizeof...(I)>{make_field_entry<R, I>()...};
}

template <class R>
inline constexpr auto kFieldEntries = make_field_entries<R>(
    std::make_index_sequence<std::remove_cvref_t<decltype(kDescription<R>)>::kFieldCount>{});

template <class R>
const RecordTable& record_table() {
  static const RecordTable table =
      make_record_table(kDescription<R>.name, kDescription<R>.expecting_text,
                        std::span<const FieldEntry>(kFieldEntries<R>), kDescription<R>.deny_unknown);
  return table;
}

// ---- unit enumerations (enum_sinks.cpp) ----

struct EnumTable {
  std::string_view name;
  std::string expecting;  // "enum X"
  std::vector<std::string_view> words;
  void (*store)(void* target, std::size_t index);
};

Sink* push_unit_enum(Decoder& d, void* target, const EnumTable* table);

template <class E>
const EnumTable& enum_table() {
  static const EnumTable table = [] {
    EnumTable t;
    t.name = kDescription<E>.name;
    t.expecting = "enum " + std::string(kDescription<E>.name);
    t.words.assign(kDescription<E>.words.begin(), kDescription<E>.words.end());
    t.store = [](void* target, std::size_t i) { *static_cast<E*>(target) = static_cast<E>(i); };
    return t;
  }();
  return table;
}

// ---- data enumerations (enum_sinks.cpp) ----

enum class AltKind : std::uint8_t { kUnit, kNewtype, kStruct };
struct VariantTable;

struct AltEntry {
  std::string_view word;
  AltKind kind;
  // Makes the alternative current in the variant; for kNewtype and kStruct
  // also pushes its content sink and returns it (nullptr for kUnit).
  Sink* (*emplace)(Decoder&, void* variant, const VariantTable& table, std::size_t index);
  std::string expecting;           // struct variants: "struct variant X::Y"
  std::string expecting_elements;  // "struct variant X::Y with N elements"
};

struct VariantTable {
  std::string_view name;
  std::string expecting;  // "enum X" or "internally tagged enum X"
  std::string_view tag;   // empty: externally tagged
  bool tag_by_position = false;  // a JSON tag may also be the variant's position
  std::vector<AltEntry> alts;
  std::vector<std::string_view> words;
  std::size_t (*index)(const void* variant);
  const void* (*current)(const void* variant);  // address of the current alternative
  void (*write_content)(JsonWriter&, const void* variant);  // content of the current alternative
  const RecordTable* (*struct_table)(std::size_t index);    // kStruct alternatives
};

Sink* push_variant(Decoder& d, void* target, const VariantTable* table);
void write_variant(JsonWriter& w, const void* variant, const VariantTable& table);

template <class T>
constexpr AltKind alt_kind() {
  if constexpr (Described<T>) {
    return AltKind::kStruct;
  } else if constexpr (std::is_empty_v<T>) {
    return AltKind::kUnit;
  } else {
    return AltKind::kNewtype;
  }
}

template <class V, std::size_t I>
AltEntry make_alt_entry(std::string_view enum_name) {
  using A = std::variant_alternative_t<I, V>;
  constexpr AltDesc desc = kDescription<V>.alts[I];
  AltEntry e;
  e.word = desc.word;
  e.kind = alt_kind<A>();
  e.emplace = [](Decoder& d, void* v, const VariantTable& table, std::size_t i) -> Sink* {
    auto& var = *static_cast<V*>(v);
    A& a = var.template emplace<I>();
    if constexpr (alt_kind<A>() == AltKind::kUnit) {
      return nullptr;
    } else if constexpr (alt_kind<A>() == AltKind::kStruct) {
      return push_record(d, &a, &record_table<A>(), table.alts[i].expecting,
                         table.alts[i].expecting_elements);
    } else {
      return Codec<A>::push(d, &a);
    }
  };
  if constexpr (alt_kind<A>() == AltKind::kStruct) {
    std::string_view shown = desc.display_name.empty() ? desc.word : desc.display_name;
    e.expecting = "struct variant " + std::string(enum_name) + "::" + std::string(shown);
    std::size_t n = std::remove_cvref_t<decltype(kDescription<A>)>::kFieldCount;
    e.expecting_elements =
        e.expecting + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }
  return e;
}

template <class A>
const RecordTable* struct_table_of() {
  if constexpr (alt_kind<A>() == AltKind::kStruct) {
    return &record_table<A>();
  } else {
    return nullptr;
  }
}

template <class V, std::size_t... I>
const VariantTable& variant_table_impl(std::index_sequence<I...>) {
  static const VariantTable table = [] {
    VariantTable t;
    t.name = kDescription<V>.name;
    t.tag = kDescription<V>.tag;
    t.tag_by_position = kDescription<V>.tag_by_position_;
    t.expecting = (t.tag.empty() ? "enum " : "internally tagged enum ") + std::string(t.name);
    (t.alts.push_back(make_alt_entry<V, I>(t.name)), ...);
    for (const auto& a : t.alts) t.words.push_back(a.word);
    t.index = [](const void* v) { return static_cast<const V*>(v)->index(); };
    t.current = [](const void* v) {
      return std::visit([](const auto& a) { return static_cast<const void*>(&a); }, *static_cast<const V*>(v));
    };
    t.write_content = [](JsonWriter& w, const void* v) {
      const V& var = *static_cast<const V*>(v);
      std::visit(
          [&w](const auto& a) {
            using A = std::remove_cvref_t<decltype(a)>;
            if constexpr (alt_kind<A>() != AltKind::kUnit) Codec<A>::write(w, a);
          },
          var);
    };
    t.struct_table = [](std::size_t i) -> const RecordTable* {
      const RecordTable* out = nullptr;
      ((i == I ? (out = struct_table_of<std::variant_alternative_t<I, V>>()) : nullptr), ...);
      return out;
    };
    return t;
  }();
  return table;
}

template <class V>
const VariantTable& variant_table() {
  return variant_table_impl<V>(std::make_index_sequence<std::variant_size_v<V>>{});
}

// ---- string forms ----

struct StringFormRule {
  std::string_view expecting;
  // Parses into the target; returns the failure's message, or empty on success.
  std::string (*parse_into)(void* target, std::string_view text);
};

Sink* push_string_form(Decoder& d, void* target, const StringFormRule* rule);

template <class T>
inline const StringFormRule kStringFormRule{
    kDescription<T>.expecting, [](void* target, std::string_view text) -> std::string {
      auto r = kDescription<T>.parse(text);
      if (!r) return r.error().message();
      *static_cast<T*>(target) = std::move(*r);
      return {};
    }};

// ---- generic containers ----

// Reads an optional: JSON null is nullopt; anything else is the inner value.
template <class T>
class OptionalSink final : public Sink {
 public:
  explicit OptionalSink(std::optional<T>* target) : target_(target) {}
  bool on_event(Decoder& d, const Event& e) override {
    if (e.kind == EventKind::kNull) {
      target_->reset();
      return d.finish();
    }
    Sink* inner = Codec<T>::push(d, &target_->emplace());
    return inner->on_event(d, e);
  }
  bool child_done(Decoder& d) override { return d.finish(); }

 private:
  std::optional<T>* target_;
};

// Shared state machine of list sinks: "a sequence", elements through `push_element`.
class SequenceSink : public Sink {
 public:
  bool on_event(Decoder& d, const Event& e) override;
  bool child_done(Decoder&) override { return true; }

 protected:
  virtual void reserve(std::size_t) {}
  virtual Sink* push_element(Decoder& d) = 0;
  // Reads the element that `e` starts; by default through push_element's sink.
  virtual bool read_element(Decoder& d, const Event& e) { return push_element(d)->on_event(d, e); }

 private:
  bool open_ = false;
};

template <class T>
class VectorSink final : public SequenceSink {
 public:
  explicit VectorSink(std::vector<T>* target) : target_(target) {}

 protected:
  void reserve(std::size_t n) override { target_->reserve(n); }
  Sink* push_element(Decoder& d) override { return Codec<T>::push(d, &target_->emplace_back()); }
  bool read_element(Decoder& d, const Event& e) override {
    if constexpr (ScalarCodec<T>) {
      return Codec<T>::read_scalar(d, e, &target_->emplace_back());
    } else {
      return push_element(d)->on_event(d, e);
    }
  }

 private:
  std::vector<T>* target_;
};

// Shared state machine of string-keyed map sinks: "a map".
class MapSinkBase : public Sink {
 public:
  bool on_event(Decoder& d, const Event& e) override;
  bool child_done(Decoder&) override { return true; }

 protected:
  // Makes (or resets) the entry for `key` and pushes the sink of its value.
  virtual Sink* push_entry(Decoder& d, std::string_view key) = 0;

 private:
  bool open_ = false;
};

template <class M>
class MapSink final : public MapSinkBase {
 public:
  explicit MapSink(M* target) : target_(target) {}

 protected:
  Sink* push_entry(Decoder& d, std::string_view key) override {
    // A repeated key replaces the earlier value, as a plain map read would.
    auto [it, inserted] = target_->try_emplace(std::string(key));
    if (!inserted) it->second = typename M::mapped_type{};
    return Codec<typename M::mapped_type>::push(d, &it->second);
  }

 private:
  M* target_;
};

}  // namespace detail

// ---- Codec specialisations ----

template <>
struct Codec<bool> {
  static Sink* push(Decoder& d, bool* t) { return detail::push_bool(d, t); }
  static bool read_scalar(Decoder& d, const Event& e, bool* t) { return detail::read_bool(d, e, t); }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static Sink* push(Decoder& d, I* t) { return detail::push_integer(d, t, &detail::kIntRule<I>); }
  static bool read_scalar(Decoder& d, const Event& e, I* t) {
    return detail::read_integer(d, e, t, &detail::kIntRule<I>);
  }
  static void write(JsonWriter& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

template <>
struct Codec<Usize> {
  static constexpr detail::IntRule kRule = [] {
    detail::IntRule s = detail::make_int_rule<std::size_t>("usize", false);
    s.store_unsigned = [](void* t, std::uint64_t v) { static_cast<Usize*>(t)->value = v; };
    return s;
  }();
  static Sink* push(Decoder& d, Usize* t) { return detail::push_integer(d, t, &kRule); }
  static bool read_scalar(Decoder& d, const Event& e, Usize* t) { return detail::read_integer(d, e, t, &kRule); }
  static void write(JsonWriter& w, Usize v) { w.unsigned_integer(v.value); }
};

template <class T>
struct Codec<NonZero<T>> {
  using Raw = std::conditional_t<std::is_same_v<T, Usize>, std::size_t, T>;
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<T, Usize>) return "a nonzero usize";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "a nonzero u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "a nonzero u32";
    else return "a nonzero u64";
  }
  static constexpr detail::IntRule kRule = [] {
    detail::IntRule s = detail::make_int_rule<Raw>(name(), true);
    s.store_unsigned = [](void* t, std::uint64_t v) {
      if constexpr (std::is_same_v<T, Usize>) {
        static_cast<NonZero<T>*>(t)->value.value = v;
      } else {
        static_cast<NonZero<T>*>(t)->value = static_cast<T>(v);
      }
    };
    return s;
  }();
  static Sink* push(Decoder& d, NonZero<T>* t) { return detail::push_integer(d, t, &kRule); }
  static bool read_scalar(Decoder& d, const Event& e, NonZero<T>* t) {
    return detail::read_integer(d, e, t, &kRule);
  }
  static void write(JsonWriter& w, const NonZero<T>& v) {
    if constexpr (std::is_same_v<T, Usize>) {
      w.unsigned_integer(v.value.value);
    } else {
      w.unsigned_integer(v.value);
    }
  }
};

template <>
struct Codec<double> {
  static Sink* push(Decoder& d, double* t) { return detail::push_double(d, t); }
  static bool read_scalar(Decoder& d, const Event& e, double* t) { return detail::read_double(d, e, t); }
  static void write(JsonWriter& w, double v) { w.floating(v); }
};

template <>
struct Codec<float> {
  static Sink* push(Decoder& d, float* t) { return detail::push_float(d, t); }
  static bool read_scalar(Decoder& d, const Event& e, float* t) { return detail::read_float(d, e, t); }
  static void write(JsonWriter& w, float v) { w.floating(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  static Sink* push(Decoder& d, std::string* t) { return detail::push_string(d, t); }
  static bool read_scalar(Decoder& d, const Event& e, std::string* t) { return detail::read_string(d, e, t); }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<std::filesystem::path> {
  static Sink* push(Decoder& d, std::filesystem::path* t) { return detail::push_path(d, t); }
  static bool read_scalar(Decoder& d, const Event& e, std::filesystem::path* t) {
    return detail::read_path(d, e, t);
  }
  static void write(JsonWriter& w, const std::filesystem::path& v) { w.string(v.native()); }
};

template <>
struct Codec<Value> {
  static Sink* push(Decoder& d, Value* t) { return detail::push_value(d, t); }
  static void write(JsonWriter& w, const Value& v) { detail::write_value(w, v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Sink* push(Decoder& d, std::optional<T>* t) { return d.push<detail::OptionalSink<T>>(t); }
  static bool read_scalar(Decoder& d, const Event& e, std::optional<T>* t)
    requires ScalarCodec<T>
  {
    if (e.kind == EventKind::kNull) {
      t->reset();
      return true;
    }
    return Codec<T>::read_scalar(d, e, &t->emplace());
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Sink* push(Decoder& d, std::vector<T, A>* t) { return d.push<detail::VectorSink<T>>(t); }
  static void write(JsonWriter& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
  using M = std::map<std::string, V, C, A>;
  static Sink* push(Decoder& d, M* t) { return d.push<detail::MapSink<M>>(t); }
  static void write(JsonWriter& w, const M& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<V>::write(w, v);
    }
    w.end_object();
  }
};

// Described types: dispatch on the kind of description.
template <Described T>
struct Codec<T> {
  using D = std::remove_cvref_t<decltype(detail::kDescription<T>)>;

  static Sink* push(Decoder& d, T* t) {
    if constexpr (requires { D::kFieldCount; }) {
      return detail::push_record(d, t, &detail::record_table<T>());
    } else if constexpr (requires { detail::kDescription<T>.words; }) {
      return detail::push_unit_enum(d, t, &detail::enum_table<T>());
    } else if constexpr (requires { detail::kDescription<T>.alts; }) {
      return detail::push_variant(d, t, &detail::variant_table<T>());
    } else {
      return detail::push_string_form(d, t, &detail::kStringFormRule<T>);
    }
  }

  static void write(JsonWriter& w, const T& v) {
    if constexpr (requires { D::kFieldCount; }) {
      detail::write_record(w, &v, detail::record_table<T>());
    } else if constexpr (requires { detail::kDescription<T>.words; }) {
      w.string(detail::kDescription<T>.words[static_cast<std::size_t>(v)]);
    } else if constexpr (requires { detail::kDescription<T>.alts; }) {
      detail::write_variant(w, &v, detail::variant_table<T>());
    } else {
      w.string(detail::kDescription<T>.format(v));
    }
  }
};

}  // namespace didiz::core::codec
