#pragma once
// The import declarations of a release file (the Import-Name and
// Import-Namespace fields of core metadata 2.5 and later) and their stored
// JSON form, which records written earlier must keep reading:
//   "Before25"                         metadata older than 2.5
//   {"V1":{"exclusive":E,"shared":S}}  E and S null (no such field) or arrays
//                                      of {"name":..., "private":...}
// Readers also take {"Before25":null}, the two-element array form of V1 and
// entries in any order or repeated; entry sets come back ordered and without
// duplicates.
//
// Immutable values; safe to share between threads.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

struct ImportEntry {
  std::string name;  // dotted import name, NFKC, without the marker
  bool is_private = false;

  // By name (bytes), then non-private before private.
  friend auto operator<=>(const ImportEntry&, const ImportEntry&) = default;
  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

using ImportEntrySet = std::set<ImportEntry>;

struct ImportsBefore25 {
  friend bool operator==(const ImportsBefore25&, const ImportsBefore25&) = default;
};

struct ImportsV1 {
  std::optional<ImportEntrySet> exclusive;  // absent: no Import-Name field
  std::optional<ImportEntrySet> shared;     // absent: no Import-Namespace field
  friend bool operator==(const ImportsV1&, const ImportsV1&) = default;
};

using ImportDeclarations = std::variant<ImportsBefore25, ImportsV1>;

constexpr auto describe(core::codec::Tag<ImportEntry>) {
  using R = ImportEntry;
  return core::codec::record<R>("ImportEntry", core::codec::field("name", &R::name),
                                core::codec::field("private", &R::is_private));
}
constexpr auto describe(core::codec::Tag<ImportsV1>) {
  using R = ImportsV1;
  return core::codec::record<R>("V1", core::codec::field("exclusive", &R::exclusive),
                                core::codec::field("shared", &R::shared));
}
constexpr auto describe(core::codec::Tag<ImportDeclarations>) {
  return core::codec::variant_enum<ImportDeclarations>("ImportDeclarations", core::codec::alt("Before25"),
                                                       core::codec::alt("V1"));
}

// The compact JSON form.
std::string write_import_declarations(const ImportDeclarations& value);
core::codec::DecodeResult<ImportDeclarations> read_import_declarations(std::string_view json);

}  // namespace didiz::pypi

namespace didiz::core::codec {
namespace detail {
// Reads an array of entries into the ordered set; equal entries collapse.
class ImportEntrySetSink final : public SequenceSink {
 public:
  explicit ImportEntrySetSink(pypi::ImportEntrySet* target) : target_(target) {}
  bool child_done(Decoder&) override {
    target_->insert(std::move(pending_));
    return true;
  }

 protected:
  Sink* push_element(Decoder& d) override {
    pending_ = pypi::ImportEntry{};
    return Codec<pypi::ImportEntry>::push(d, &pending_);
  }

 private:
  pypi::ImportEntrySet* target_;
  pypi::ImportEntry pending_;
};
}  // namespace detail

template <>
struct Codec<pypi::ImportEntrySet> {
  static Sink* push(Decoder& d, pypi::ImportEntrySet* t) { return d.push<detail::ImportEntrySetSink>(t); }
  static void write(JsonWriter& w, const pypi::ImportEntrySet& v) {
    w.begin_array();
    for (const auto& e : v) Codec<pypi::ImportEntry>::write(w, e);
    w.end_array();
  }
};
}  // namespace didiz::core::codec
