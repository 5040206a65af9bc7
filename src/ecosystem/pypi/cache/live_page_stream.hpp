#pragma once
// An upstream JSON project page handed to the client while it arrives, and
// stored once its last byte has been read.
//
// The page's body is read and teed: every byte goes into a raw copy (at most
// 64 MiB) and through the rewrite. The answer starts once the rewrite has
// settled the page's head ("meta" and the project status), or "files" came
// first, or 65,536 bytes have arrived; a page whose head settled streams, any
// other is read whole (within 64 MiB), checked as a project page and answered
// complete. A streamed page flows as the client pulls: no task reads ahead
// and no second copy of the page is held besides the raw one.
//
// After the last byte the record is built from the raw copy and stored on
// the blocking pool (a failure is logged "page persist failed" and the answer
// still completes), the page cache gets exactly the bytes served under the
// resource's ticketed key charged after the store, and then the admission and the gate are
// released; only then does the stream end. A stream dropped early (client
// gone) or broken (upstream failure, rejected page) stores and caches
// nothing, and releases what it holds.
//
// Thread-safety: a stream belongs to one task at a time.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "driver/rate_limit/upstream_admission.hpp"
#include "ecosystem/pypi/cache/page_fetch.hpp"
#include "ecosystem/pypi/cache/simple_client.hpp"
#include "ecosystem/pypi/error.hpp"
#include "ecosystem/pypi/simple/page_stream.hpp"
#include "index/fetch_gates.hpp"

namespace didiz::pypi {

inline constexpr std::size_t kPageHeadBytes = 65'536;

// What a streamed page holds until it ends: the page's gate, its lock and
// the index's upstream admission.
struct LivePageHold {
  std::shared_ptr<index::FetchGateGuard> gate;  // null: none held
  core::async::SemaphorePermit lock;
  driver::rate_limit::UpstreamPermit admission;
};

struct LivePageInput {
  std::shared_ptr<const PageFetchServices> services;
  std::string index_name;
  std::string project;
  // The page cache entry is charged as (route, project, representation) once
  // the page is stored, so the store's own ticket bump does not hide it.
  std::string route;
  std::string representation;
  PageTransformContext context;
  OpenedPage page;             // a 200 answer with its body unread
  bool had_record = false;     // a stored page is being replaced
  LivePageHold hold;
};

class LivePageStream;

// Streaming: `stream` yields the body; Complete: `body` is the whole page.
struct LivePageOutcome {
  bool streaming = false;
  std::optional<std::uint64_t> last_serial;
  std::string body;
  std::unique_ptr<LivePageStream> stream;
};

class LivePageStream {
 public:
  ~LivePageStream();
  // The next piece of the page, none after the last (once stored and cached),
  // or the failure that cuts the answer.
  boost::asio::awaitable<std::expected<std::optional<std::string>, PypiError>> next();

 private:
  friend boost::asio::awaitable<std::expected<LivePageOutcome, PypiError>> live_page_stream(LivePageInput input);
  struct State;
  explicit LivePageStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads the page's head and decides; errors before the answer starts are
// returned (Upstream for a broken body, the rewrite's error, Unavailable past
// 64 MiB, Simple for a whole page that is not a project page, the store's
// error for a whole page that cannot be stored).
boost::asio::awaitable<std::expected<LivePageOutcome, PypiError>> live_page_stream(LivePageInput input);

}  // namespace didiz::pypi
