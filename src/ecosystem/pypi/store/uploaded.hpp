#pragma once
// The upload record: the stored value of a hosted file's upload row (its
// release version, its simple-API file entry, the import names its metadata
// declares, and its trash marker once deleted), and the trash-presence value
// that the partial readings of the same bytes share.
//
// Written compactly as {"version":..,"file":{..}} followed by "imports" only
// when recorded and "trashed" only while in the trash; null reads as absent for
// both. Readers take the object form in any order and the array form
// [version, file, imports?, trashed?].
//
// Values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"
#include "ecosystem/pypi/import_decl/import_declarations.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"

namespace didiz::pypi {

struct TrashInfo {
  std::int64_t deleted_at_unix = 0;
  std::optional<std::string> actor;
  std::optional<std::string> reason;
  friend bool operator==(const TrashInfo&, const TrashInfo&) = default;
};

struct Uploaded {
  std::string version;
  IncomingFile file;
  std::optional<ImportDeclarations> imports;  // absent: not recorded yet
  std::optional<TrashInfo> trashed;           // present: in the trash, not live
  friend bool operator==(const Uploaded&, const Uploaded&) = default;
};

constexpr auto describe(core::codec::Tag<TrashInfo>) {
  using R = TrashInfo;
  namespace c = core::codec;
  return c::record<R>("TrashInfo", c::field("deleted_at_unix", &R::deleted_at_unix),
                      c::field("actor", &R::actor).defaulted().skip_if_absent(),
                      c::field("reason", &R::reason).defaulted().skip_if_absent());
}
constexpr auto describe(core::codec::Tag<Uploaded>) {
  using R = Uploaded;
  namespace c = core::codec;
  return c::record<R>("Uploaded", c::field("version", &R::version), c::field("file", &R::file),
                      c::field("imports", &R::imports).defaulted().skip_if_absent(),
                      c::field("trashed", &R::trashed).defaulted().skip_if_absent());
}

std::string serialize_uploaded(const Uploaded& record);
core::codec::DecodeResult<Uploaded> deserialize_uploaded(std::string_view bytes);

// Whether a member holds anything but null; its content is read and dropped.
// For the partial readings that only ask whether a file is in the trash.
struct PresenceMarker {
  bool present = false;
  friend bool operator==(const PresenceMarker&, const PresenceMarker&) = default;
};

}  // namespace didiz::pypi

namespace didiz::core::codec {
template <>
struct Codec<pypi::PresenceMarker> {
  static Sink* push(Decoder& d, pypi::PresenceMarker* t);
  static void write(JsonWriter& w, const pypi::PresenceMarker& v) {
    if (v.present) {
      w.begin_object();
      w.end_object();
    } else {
      w.null();
    }
  }
};
}  // namespace didiz::core::codec
