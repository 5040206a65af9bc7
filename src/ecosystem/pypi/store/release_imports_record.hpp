#pragma once
// The release import summary of one release (how many live files, how many of
// them without recorded declarations, and one bucket per distinct declaration
// value) and the partial reading of an upload record it is counted from.
//
// ReleaseImports is written {"live":N,"unclassified":N,"declarations":[
// {"declaration":D,"count":N},...]} with the buckets in the order held.
// ImportProjection is only read: "version", "imports" (null: not recorded) and
// whether "trashed" holds anything but null.
//
// Values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/codec.hpp"
#include "ecosystem/pypi/import_decl/import_declarations.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"

namespace didiz::pypi {

struct ImportProjection {
  std::string version;
  std::optional<ImportDeclarations> imports;
  PresenceMarker trashed;
};

struct DeclarationBucket {
  ImportDeclarations declaration;
  std::uint64_t count = 0;
  friend bool operator==(const DeclarationBucket&, const DeclarationBucket&) = default;
};

struct ReleaseImports {
  std::uint64_t live = 0;
  std::uint64_t unclassified = 0;
  std::vector<DeclarationBucket> declarations;
  friend bool operator==(const ReleaseImports&, const ReleaseImports&) = default;
};

constexpr auto describe(core::codec::Tag<ImportProjection>) {
  using R = ImportProjection;
  namespace c = core::codec;
  return c::record<R>("ImportProjection", c::field("version", &R::version),
                      c::field("imports", &R::imports).defaulted(), c::field("trashed", &R::trashed).defaulted());
}
constexpr auto describe(core::codec::Tag<DeclarationBucket>) {
  using R = DeclarationBucket;
  namespace c = core::codec;
  return c::record<R>("DeclarationBucket", c::field("declaration", &R::declaration), c::field("count", &R::count));
}
constexpr auto describe(core::codec::Tag<ReleaseImports>) {
  using R = ReleaseImports;
  namespace c = core::codec;
  return c::record<R>("ReleaseImports", c::field("live", &R::live), c::field("unclassified", &R::unclassified),
                      c::field("declarations", &R::declarations));
}

core::codec::DecodeResult<ImportProjection> deserialize_import_projection(std::string_view bytes);
std::string serialize_release_imports(const ReleaseImports& summary);
core::codec::DecodeResult<ReleaseImports> deserialize_release_imports(std::string_view bytes);

}  // namespace didiz::pypi
