#pragma once
// The catalog state of an index (the generation in force, the one being
// prepared, the one last retired, the next number) and the recent-write rows of
// the summary order.
//
// Both are stored compactly with every key written (null for absent values),
// in the key order of their declarations; readers take the object in any order
// or the array of all positions.
//
// Values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

struct CatalogGeneration {
  std::uint64_t generation = 0;
  std::string source;
  std::string url;
  std::string format;  // "json" or "html" as the sync writes it; any text is read
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::uint64_t> last_serial;
  std::int64_t fetched_at_unix = 0;
  std::uint64_t bytes = 0;
  std::uint64_t projects = 0;
  friend bool operator==(const CatalogGeneration&, const CatalogGeneration&) = default;
};

struct CatalogState {
  std::optional<CatalogGeneration> active;
  std::optional<std::uint64_t> staging;
  std::optional<std::uint64_t> retired;
  std::uint64_t next_generation = 0;
  friend bool operator==(const CatalogState&, const CatalogState&) = default;
};

struct RecentRecord {
  std::string resource;
  std::string artifact;
  std::string group;
  std::optional<std::string> written_at;  // verbatim
  std::optional<std::uint64_t> size;
  friend bool operator==(const RecentRecord&, const RecentRecord&) = default;
};

constexpr auto describe(core::codec::Tag<CatalogGeneration>) {
  using R = CatalogGeneration;
  namespace c = core::codec;
  return c::record<R>("CatalogGeneration", c::field("generation", &R::generation), c::field("source", &R::source),
                      c::field("url", &R::url), c::field("format", &R::format), c::field("etag", &R::etag),
                      c::field("last_modified", &R::last_modified), c::field("last_serial", &R::last_serial),
                      c::field("fetched_at_unix", &R::fetched_at_unix), c::field("bytes", &R::bytes),
                      c::field("projects", &R::projects));
}
constexpr auto describe(core::codec::Tag<CatalogState>) {
  using R = CatalogState;
  namespace c = core::codec;
  return c::record<R>("CatalogState", c::field("active", &R::active), c::field("staging", &R::staging),
                      c::field("retired", &R::retired), c::field("next_generation", &R::next_generation));
}
constexpr auto describe(core::codec::Tag<RecentRecord>) {
  using R = RecentRecord;
  namespace c = core::codec;
  return c::record<R>("RecentRecord", c::field("resource", &R::resource), c::field("artifact", &R::artifact),
                      c::field("group", &R::group), c::field("written_at", &R::written_at), c::field("size", &R::size));
}

// The stored state, or the empty one (next generation 0) without a row.
core::codec::DecodeResult<CatalogState> deserialize_catalog_state(const std::optional<std::string_view>& stored);
std::string serialize_catalog_state(const CatalogState& state);
core::codec::DecodeResult<RecentRecord> deserialize_recent_record(std::string_view bytes);
std::string encode_recent_record(const RecentRecord& record);

}  // namespace didiz::pypi
