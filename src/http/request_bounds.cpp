// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/request_bounds.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <optional>
#include <variant>

#include "driver/body/body_stream.hpp"

namespace didiz::http {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

class SteadyBodyClock final : public BodyClock {
 public:
  driver::rate_limit::Instant now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  asio::awaitable<void> sleep(std::chrono::nanoseconds d) const override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

class BoundedSource final : public core::http::FrameSource {
 public:
  BoundedSource(core::http::Body inner, std::shared_ptr<const BodyClock> clock, BodyBounds bounds)
      : inner_(std::move(inner)), clock_(std::move(clock)), bounds_(bounds) {}

  asio::awaitable<core::http::Frame> next() override {
    const driver::rate_limit::Instant now = clock_->now();
    if (!started_) started_ = now;
    // An idle wait that ran out stays expired: every later read fails alike.
    if (stalled_) co_return core::http::Frame(std::unexpected(driver::body::request_body_stalled(bounds_.idle_limit)));

    auto wait = [](const BodyClock* clock, std::chrono::nanoseconds d) -> asio::awaitable<void> {
      co_await clock->sleep(d);
    };
    auto read = [](core::http::Body* body) -> asio::awaitable<core::http::Frame> { co_return co_await body->next_frame(); };
    auto raced = co_await (read(&inner_) || wait(clock_.get(), bounds_.idle_limit));
    if (raced.index() == 1) {
      stalled_ = true;
      co_return core::http::Frame(std::unexpected(driver::body::request_body_stalled(bounds_.idle_limit)));
    }
    core::http::Frame frame = std::move(std::get<0>(raced));
    if (!frame || !frame->has_value()) co_return frame;  // end, or the inner error unchanged

    const std::uint64_t n = (*frame)->size();
    received_ = received_ > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                            : received_ + n;
    const auto elapsed = now - *started_;
    if (auto allowed = allowed_body_time(bounds_, received_); allowed && elapsed > *allowed) {
      co_return core::http::Frame(std::unexpected(driver::body::request_body_too_slow(received_)));
    }
    co_return frame;
  }

  core::http::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  core::http::Body inner_;
  std::shared_ptr<const BodyClock> clock_;
  BodyBounds bounds_;
  std::optional<driver::rate_limit::Instant> started_;
  std::uint64_t received_ = 0;
  bool stalled_ = false;
};

}  // namespace

std::shared_ptr<const BodyClock> steady_body_clock() {
  static const auto clock = std::make_shared<const SteadyBodyClock>();
  return clock;
}

std::optional<std::chrono::nanoseconds> allowed_body_time(const BodyBounds& bounds, std::uint64_t bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const unsigned __int128 product = static_cast<unsigned __int128>(bytes) * 1'000'000'000u;
  const unsigned __int128 quotient = bounds.throughput_floor == 0 ? static_cast<unsigned __int128>(kMax)
                                                                  : product / bounds.throughput_floor;
  const std::uint64_t nanos = quotient > kMax ? kMax : static_cast<std::uint64_t>(quotient);
  const unsigned __int128 sum = static_cast<unsigned __int128>(nanos) + static_cast<std::uint64_t>(bounds.grace.count());
  if (sum > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(sum));
}

core::http::Body bound_body(core::http::Body body, std::shared_ptr<const BodyClock> clock, BodyBounds bounds) {
  if (body.size_hint().exact_size() == std::optional<std::uint64_t>(0)) return body;
  return core::http::Body::from_source(std::make_unique<BoundedSource>(std::move(body), std::move(clock), bounds));
}

core::http::Request bound_request_body(core::http::Request request, std::shared_ptr<const BodyClock> clock) {
  request.body = bound_body(std::move(request.body), std::move(clock));
  return request;
}

}  // namespace didiz::http
