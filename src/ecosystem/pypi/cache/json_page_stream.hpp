#pragma once
// The JSON project page of an upstream-backed index as a request negotiating
// the JSON form receives it: from the page cache, from a fresh stored page,
// from a stale stored page while one background task revalidates it, or
// streamed from the upstream while it is stored.
//
// Order: the page cache (ticketed key of route, project, representation);
// the stored page when fresh, or within its stale window (answered at once,
// its refresh started only when the page's gate lock is free); the 30-second
// missing mark; then the page's gate, the fresh and missing checks again,
// the index's upstream admission (a refusal is RateLimited, never a stale
// page), and the walk over the upstreams on answers opened up to their head.
// A 200 streams (the gate lock and admission move into the stream); a 304
// from the copy's own upstream renews the overlay and answers the copy; a 404
// removes the page and sets the missing mark before the gate goes; other
// failures answer a copy within its stale window, else their error. An
// offline index answers from the store alone. A stored page is answered as
// the rewrite renders it and enters the page cache under its ticketed key.
// Hosted and virtual indexes decline (the buffered path serves them).
//
// Thread-safety: as PageFetchServices; every store access runs on the
// blocking pool.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ecosystem/pypi/cache/live_page_stream.hpp"

namespace didiz::pypi {

struct JsonPageAnswer {
  enum class Outcome : std::uint8_t { kComplete, kStreaming, kNotFound, kDeclined };
  Outcome outcome = Outcome::kDeclined;
  std::optional<std::uint64_t> last_serial;
  std::string body;                         // kComplete
  std::unique_ptr<LivePageStream> stream;   // kStreaming
};

// `representation` names the rendered form in the page cache's ticketed key.
boost::asio::awaitable<std::expected<JsonPageAnswer, PypiError>> json_page_stream(
    std::shared_ptr<const PageFetchServices> services, std::string index_name, std::string project,
    std::string representation);

}  // namespace didiz::pypi
