// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ecosystem/pypi/cache/live_page_stream.hpp"

#include <chrono>

#include "log/log.hpp"

namespace didiz::pypi {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kStreamTarget = "didiz_ecosystem_pypi::cache::page_stream";

PypiError body_failure(net::NetError e) {
  return pypi_error::Upstream{upstream::UpstreamError::http(upstream::HttpFailure::transport(std::move(e)))};
}

PypiError rewrite_failure(PageStreamError e) { return didiz_convert_error(std::move(e), std::type_identity<PypiError>{}); }

bool head_settled(const SimpleJsonTransformer& t) {
  return t.meta_handled() && t.status_state() != PageStatusState::kUnknown;
}

}  // namespace

struct LivePageStream::State {
  explicit State(LivePageInput input) : in(std::move(input)) {}
  LivePageInput in;
  std::string key;
  std::optional<SimpleJsonTransformer> transformer;
  std::string raw;      // the upstream bytes, for the record
  std::string served;   // the bytes handed out, for the page cache
  std::optional<std::string> first;
  std::string remainder;
  bool upstream_ended = false;
  bool finished = false;
  std::int64_t fetched_at = 0;
  std::chrono::steady_clock::time_point started;

  // Feeds a chunk after the answer started.
  std::expected<std::string, PypiError> feed(std::string_view chunk) {
    if (raw.size() + chunk.size() > kMaxUpstreamPageBytes) return std::unexpected(pypi_error::Unavailable{});
    raw.append(chunk);
    std::string out;
    auto fed = transform_simple_json_stream(*transformer, chunk, out);
    if (!fed) return std::unexpected(rewrite_failure(std::move(fed.error())));
    return out;
  }

  void cache_served() {
    const auto& s = *in.services;
    std::int64_t expires = fetched_at + freshness_window(in.page.head.cache_policy.fresh_secs, s.cache_ttl_secs);
    index::CachedPage page{std::make_shared<const std::string>(served), expires,
                           static_cast<std::int64_t>(in.page.head.last_serial.value_or(0)), 0};
    s.serving->insert_page(s.serving->tickets().charge(in.route, in.project, in.representation), std::move(page));
  }
};

LivePageStream::LivePageStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
LivePageStream::~LivePageStream() = default;

asio::awaitable<std::expected<std::optional<std::string>, PypiError>> LivePageStream::next() {
  State& s = *state_;
  if (s.finished) co_return std::optional<std::string>();
  if (s.first) {
    std::string chunk = std::move(*s.first);
    s.first.reset();
    s.served += chunk;
    co_return std::optional<std::string>(std::move(chunk));
  }
  while (!s.upstream_ended) {
    std::string input;
    if (!s.remainder.empty()) {
      input = std::move(s.remainder);
      s.remainder.clear();
    } else {
      auto frame = co_await s.in.page.response.body.next_frame();
      if (!frame) co_return std::unexpected(body_failure(std::move(frame.error())));
      if (!frame->has_value()) {
        s.upstream_ended = true;
        break;
      }
      input = std::move(**frame);
    }
    auto out = s.feed(input);
    if (!out) co_return std::unexpected(std::move(out.error()));
    if (!out->empty()) {
      s.served += *out;
      co_return std::optional<std::string>(std::move(*out));
    }
  }
  if (s.transformer) {
    auto summary = finish_simple_json_stream(std::move(*s.transformer));
    s.transformer.reset();
    if (!summary) co_return std::unexpected(rewrite_failure(std::move(summary.error())));
  }
  // The last byte is in: store, cache what was served, then let go.
  CachedIndex record =
      build_page_record(s.in.page.head, s.raw, s.in.page.upstream, s.in.project, s.fetched_at);
  auto persisted = co_await persist_page(*s.in.services, s.key, s.in.index_name, s.in.project, std::move(record));
  if (!persisted) {
    DIDIZ_ERROR(kStreamTarget, "page persist failed", {"error", persisted.error().display()}, {"key", s.key});
  }
  s.cache_served();
  s.finished = true;
  s.in.hold.admission = driver::rate_limit::UpstreamPermit();
  if (s.in.hold.gate) index::release_resource_fetch_gate(s.in.services->serving->fetch_gates(), s.key);
  s.in.hold.lock = core::async::SemaphorePermit();
  s.in.hold.gate.reset();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.started).count();
  DIDIZ_DEBUG(kStreamTarget, "page streamed from upstream", {"key", s.key}, {"upstream", s.in.page.upstream},
              {"bytes", static_cast<std::int64_t>(s.raw.size())}, {"elapsed_ms", static_cast<std::int64_t>(elapsed)});
  co_return std::optional<std::string>();
}

asio::awaitable<std::expected<LivePageOutcome, PypiError>> live_page_stream(LivePageInput input) {
  PageTransformContext whole_context = input.context;
  auto state = std::make_unique<LivePageStream::State>(std::move(input));
  LivePageStream::State& s = *state;
  s.key = page_key(s.in.index_name, s.in.project);
  s.started = std::chrono::steady_clock::now();
  s.fetched_at = s.in.services->serving->now_unix();
  s.transformer.emplace(whole_context, std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  if (s.in.had_record) DIDIZ_INFO(kStreamTarget, "upstream page changed", {"key", s.key});

  std::string out;
  bool released = false;
  while (!released) {
    auto frame = co_await s.in.page.response.body.next_frame();
    if (!frame) co_return std::unexpected(body_failure(std::move(frame.error())));
    if (!frame->has_value()) {
      s.upstream_ended = true;
      break;
    }
    const std::string& chunk = **frame;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      s.raw.push_back(chunk[i]);
      auto fed = transform_simple_json_stream(*s.transformer, std::string_view(chunk).substr(i, 1), out);
      if (!fed) co_return std::unexpected(rewrite_failure(std::move(fed.error())));
      if (s.transformer->files_started_early() || head_settled(*s.transformer) || s.raw.size() >= kPageHeadBytes) {
        s.remainder = chunk.substr(i + 1);
        released = true;
        break;
      }
    }
  }
  const bool streams = head_settled(*s.transformer) && !s.transformer->files_started_early();
  LivePageOutcome outcome;
  outcome.last_serial = s.in.page.head.last_serial;
  if (streams) {
    if (s.upstream_ended) {
      auto summary = finish_simple_json_stream(std::move(*s.transformer));
      s.transformer.reset();
      if (!summary) co_return std::unexpected(rewrite_failure(std::move(summary.error())));
    }
    s.first = std::move(out);
    outcome.streaming = true;
    outcome.stream.reset(new LivePageStream(std::move(state)));
    co_return outcome;
  }

  // Whole-page mode: the rest of the body within 64 MiB, checked as a page.
  s.raw += s.remainder;
  while (!s.upstream_ended) {
    auto frame = co_await s.in.page.response.body.next_frame();
    if (!frame) co_return std::unexpected(body_failure(std::move(frame.error())));
    if (!frame->has_value()) break;
    if (s.raw.size() + (*frame)->size() > kMaxUpstreamPageBytes) {
      s.in.page.response.body.cancel();
      co_return std::unexpected(pypi_error::Unavailable{});
    }
    s.raw += **frame;
  }
  auto detail = deserialize_incoming_detail(s.raw);
  if (!detail) co_return std::unexpected(pypi_error::Simple{std::move(detail.error())});
  SimpleJsonTransformer whole(std::move(whole_context), std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string page;
  auto fed = transform_simple_json_stream(whole, s.raw, page);
  if (!fed) co_return std::unexpected(rewrite_failure(std::move(fed.error())));
  auto summary = finish_simple_json_stream(std::move(whole));
  if (!summary) co_return std::unexpected(rewrite_failure(std::move(summary.error())));
  CachedIndex record = build_page_record(s.in.page.head, s.raw, s.in.page.upstream, s.in.project, s.fetched_at);
  auto persisted = co_await persist_page(*s.in.services, s.key, s.in.index_name, s.in.project, std::move(record));
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));
  s.served = page;
  s.cache_served();
  if (s.in.hold.gate) index::release_resource_fetch_gate(s.in.services->serving->fetch_gates(), s.key);
  s.in.hold.lock = core::async::SemaphorePermit();
  s.in.hold.gate.reset();
  s.in.hold.admission = driver::rate_limit::UpstreamPermit();
  outcome.body = std::move(page);
  co_return outcome;
}

}  // namespace didiz::pypi
