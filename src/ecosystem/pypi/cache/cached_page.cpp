#include "ecosystem/pypi/cache/cached_page.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/try.hpp"

namespace didiz::pypi {

namespace codec = core::codec;

namespace {

// The older stored form: the header keys and the body as byte values.
struct WholeJsonPage {
  std::optional<std::string> source;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::uint64_t> last_serial;
  std::int64_t fetched_at_unix = 0;
  std::optional<std::string> content_type;
  std::optional<std::int64_t> fresh_secs;
  std::vector<std::uint8_t> body;
};

constexpr auto describe(codec::Tag<WholeJsonPage>) {
  using R = WholeJsonPage;
  return codec::record<R>(
      "CachedIndex", codec::field("source", &R::source), codec::field("etag", &R::etag),
      codec::field("last_modified", &R::last_modified), codec::field("last_serial", &R::last_serial),
      codec::field("fetched_at_unix", &R::fetched_at_unix), codec::field("content_type", &R::content_type),
      codec::field("fresh_secs", &R::fresh_secs), codec::field("body", &R::body));
}

RecordHeader header_of(WholeJsonPage& p) {
  RecordHeader h;
  h.source = std::move(p.source);
  h.etag = std::move(p.etag);
  h.last_modified = std::move(p.last_modified);
  h.last_serial = p.last_serial;
  h.fetched_at_unix = p.fetched_at_unix;
  h.content_type = std::move(p.content_type);
  h.fresh_secs = p.fresh_secs;
  return h;
}

// Where the header line ends, when the value has the envelope.
std::optional<std::size_t> header_end(std::string_view value) {
  if (value.size() < kCachedPageMagic.size() || value.substr(0, kCachedPageMagic.size()) != kCachedPageMagic) {
    return std::nullopt;
  }
  const void* nl = std::memchr(value.data() + kCachedPageMagic.size(), '\n', value.size() - kCachedPageMagic.size());
  if (nl == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(nl) - value.data());
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

}  // namespace

std::string CachedIndex::encode() const {
  const std::string head = codec::write_json(header);
  std::string out;
  out.reserve(kCachedPageMagic.size() + head.size() + 1 + body.size());
  out.append(kCachedPageMagic);
  out.append(head);
  out.push_back('\n');
  out.append(body);
  return out;
}

codec::DecodeResult<CachedIndex> CachedIndex::decode(std::string_view value) {
  if (auto end = header_end(value)) {
    const std::size_t start = kCachedPageMagic.size();
    auto header = codec::read_json<RecordHeader>(value.substr(start, *end - start));
    if (!header) return std::unexpected(std::move(header.error()));
    return CachedIndex{std::move(*header), std::string(value.substr(*end + 1))};
  }
  auto whole = DIDIZ_TRY(codec::read_json<WholeJsonPage>(value));
  CachedIndex out;
  out.body.assign(whole.body.begin(), whole.body.end());
  out.header = header_of(whole);
  return out;
}

codec::DecodeResult<CachedRecordSummary> decode_cached_record(std::string_view value) {
  CachedRecordSummary out;
  out.stored_len = value.size();
  RecordHeader header;
  if (auto end = header_end(value)) {
    const std::size_t start = kCachedPageMagic.size();
    auto h = DIDIZ_TRY(codec::read_json<RecordHeader>(value.substr(start, *end - start)));
    header = std::move(h);
    out.body_len = value.size() - (*end + 1);
  } else {
    auto whole = DIDIZ_TRY(codec::read_json<WholeJsonPage>(value));
    out.body_len = whole.body.size();
    header = header_of(whole);
  }
  out.fetched_at_unix = header.fetched_at_unix;
  out.fresh_secs = header.fresh_secs;
  out.last_serial = header.last_serial;
  out.content_type = std::move(header.content_type);
  return out;
}

std::string encode_freshness_overlay(const FreshnessOverlay& overlay) { return codec::write_json(overlay); }

codec::DecodeResult<FreshnessOverlay> decode_freshness_overlay(std::string_view value) {
  return codec::read_json<FreshnessOverlay>(value);
}

void apply_freshness_overlay(RecordHeader& header, const FreshnessOverlay& overlay) {
  header.fetched_at_unix = overlay.fetched_at_unix;
  header.fresh_secs = overlay.fresh_secs;
}

std::int64_t freshness_window(std::optional<std::int64_t> fresh_secs, std::int64_t ceiling) {
  const std::int64_t cap = std::max<std::int64_t>(ceiling, 0);
  if (!fresh_secs) return cap;
  if (*fresh_secs < 0) return 0;
  return std::min(*fresh_secs, cap);
}

bool cached_page_is_fresh(const RecordHeader& header, std::int64_t now_unix, std::int64_t ceiling) {
  const std::int64_t age = saturating_sub(now_unix, header.fetched_at_unix);
  return age < freshness_window(header.fresh_secs, ceiling);
}

bool cached_page_past_stale_cutoff(const RecordHeader& header, std::int64_t now_unix, std::int64_t ceiling,
                                   std::int64_t stale_allowance) {
  if (stale_allowance == 0) return false;
  const std::int64_t age = saturating_sub(now_unix, header.fetched_at_unix);
  return age >= saturating_add(freshness_window(header.fresh_secs, ceiling), stale_allowance);
}

}  // namespace didiz::pypi
