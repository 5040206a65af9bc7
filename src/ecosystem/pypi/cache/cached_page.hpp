#pragma once
// Cached upstream project pages as the store keeps them, and the freshness
// rule that decides which cached page may be served.
//
// A stored page value is the 7 bytes "didiz1\n", one compact JSON header line
// (RecordHeader, every key written, null for absent values), a line feed, then
// the page body byte for byte. The body is never parsed here: it is copied once
// in and once out, and decode_cached_record reads the header alone. Values
// without the magic are read as the older whole-JSON form (the header keys plus
// "body" as an array of byte values), which is never written.
//
// A FreshnessOverlay row beside a page renews its fetch time and freshness
// lifetime after an upstream confirmed the page unchanged, without rewriting
// the body.
//
// Values and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

inline constexpr std::string_view kCachedPageMagic{"didiz1\n", 7};

struct RecordHeader {
  std::optional<std::string> source;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::uint64_t> last_serial;
  std::int64_t fetched_at_unix = 0;
  std::optional<std::string> content_type;
  std::optional<std::int64_t> fresh_secs;
  friend bool operator==(const RecordHeader&, const RecordHeader&) = default;
};

struct CachedIndex {
  RecordHeader header;
  std::string body;  // bytes

  // The stored value; cannot fail.
  std::string encode() const;
  static core::codec::DecodeResult<CachedIndex> decode(std::string_view value);
  friend bool operator==(const CachedIndex&, const CachedIndex&) = default;
};

// The light reading of a stored page: header facts and sizes, body untouched.
struct CachedRecordSummary {
  std::int64_t fetched_at_unix = 0;
  std::optional<std::int64_t> fresh_secs;
  std::optional<std::uint64_t> last_serial;
  std::optional<std::string> content_type;
  std::uint64_t body_len = 0;
  std::uint64_t stored_len = 0;
  friend bool operator==(const CachedRecordSummary&, const CachedRecordSummary&) = default;
};
core::codec::DecodeResult<CachedRecordSummary> decode_cached_record(std::string_view value);

struct FreshnessOverlay {
  std::int64_t fetched_at_unix = 0;
  std::optional<std::int64_t> fresh_secs;
  friend bool operator==(const FreshnessOverlay&, const FreshnessOverlay&) = default;
};
std::string encode_freshness_overlay(const FreshnessOverlay& overlay);
core::codec::DecodeResult<FreshnessOverlay> decode_freshness_overlay(std::string_view value);
// The overlay's two values replace the header's.
void apply_freshness_overlay(RecordHeader& header, const FreshnessOverlay& overlay);

// Freshness of a cached page under the ceiling C and the staleness allowance S
// (seconds): the window is min(fresh_secs, max(C, 0)) (0 for a negative
// fresh_secs, max(C, 0) without one); a page is fresh while its age is below
// the window; with S > 0 a page at least window + S old is dropped.
std::int64_t freshness_window(std::optional<std::int64_t> fresh_secs, std::int64_t ceiling);
bool cached_page_is_fresh(const RecordHeader& header, std::int64_t now_unix, std::int64_t ceiling);
bool cached_page_past_stale_cutoff(const RecordHeader& header, std::int64_t now_unix, std::int64_t ceiling,
                                   std::int64_t stale_allowance);

constexpr auto describe(core::codec::Tag<RecordHeader>) {
  using R = RecordHeader;
  namespace c = core::codec;
  return c::record<R>("RecordHeader", c::field("source", &R::source), c::field("etag", &R::etag),
                      c::field("last_modified", &R::last_modified), c::field("last_serial", &R::last_serial),
                      c::field("fetched_at_unix", &R::fetched_at_unix), c::field("content_type", &R::content_type),
                      c::field("fresh_secs", &R::fresh_secs));
}
constexpr auto describe(core::codec::Tag<FreshnessOverlay>) {
  using R = FreshnessOverlay;
  namespace c = core::codec;
  return c::record<R>("FreshnessOverlay", c::field("fetched_at_unix", &R::fetched_at_unix),
                      c::field("fresh_secs", &R::fresh_secs));
}

}  // namespace didiz::pypi
