#include "driver/body/body_stream.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/async/io_thread.hpp"
#include "core/text/duration.hpp"

namespace didiz::driver::body {

namespace bounded = core::async::bounded;

core::Result<std::size_t> BlobFileRange::read_next(std::span<char> buf) {
  auto n = read_.read_next(buf);
  if (!n) return std::unexpected(n.error().to_error());
  return *n;
}

void read_file_range_into_channel(bounded::Sender<BodyItem> tx, std::unique_ptr<core::http::FileRange> file) {
  core::async::forbid_on_io_thread("a blocking channel send");
  std::uint64_t remaining = file->length();
  while (remaining > 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kFileChunkBytes));
    std::string chunk(size, '\0');
    auto n = file->read_next(std::span<char>(chunk.data(), chunk.size()));
    if (!n) {
      (void)tx.send(BodyItem(std::unexpected(std::move(n.error()))));
      return;
    }
    if (*n == 0) return;  // the range is complete
    chunk.resize(*n);
    if (!tx.send(BodyItem(std::move(chunk)))) return;  // the body was dropped
    remaining -= *n;
  }
}

namespace {

class ChannelSource final : public core::http::FrameSource {
 public:
  ChannelSource(bounded::Receiver<BodyItem> rx, std::uint64_t length) : rx_(std::move(rx)), left_(length) {}
  boost::asio::awaitable<core::http::Frame> next() override {
    auto item = co_await rx_.recv();
    if (!item) co_return std::nullopt;
    if (*item) left_ -= std::min<std::uint64_t>(left_, (*item)->size());
    co_return core::http::Frame(std::move(*item));
  }
  core::http::SizeHint size_hint() const override { return core::http::SizeHint::exact(left_); }

 private:
  bounded::Receiver<BodyItem> rx_;
  std::uint64_t left_;
};

class CountedSource final : public core::http::FrameSource {
 public:
  CountedSource(core::http::Body inner, std::uint64_t threshold, std::move_only_function<void(std::uint64_t)> action)
      : inner_(std::move(inner)), threshold_(threshold), action_(std::move(action)) {}
  boost::asio::awaitable<core::http::Frame> next() override {
    core::http::Frame frame = co_await inner_.next_frame();
    if (!frame) {
      fire();
      co_return frame;
    }
    if (!*frame) {
      action_ = nullptr;  // a cut body never counts as delivered
      co_return frame;
    }
    const std::uint64_t n = (*frame)->size();
    delivered_ = n > std::numeric_limits<std::uint64_t>::max() - delivered_ ? std::numeric_limits<std::uint64_t>::max()
                                                                            : delivered_ + n;
    fire();
    co_return frame;
  }
  core::http::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  void fire() {
    if (action_ && delivered_ >= threshold_) {
      auto action = std::move(action_);
      action_ = nullptr;
      action(delivered_);
    }
  }
  core::http::Body inner_;
  std::uint64_t threshold_;
  std::move_only_function<void(std::uint64_t)> action_;
  std::uint64_t delivered_ = 0;
};

}  // namespace

core::http::Body file_body_stream(core::async::BlockingPool& pool, std::unique_ptr<core::http::FileRange> file) {
  auto [tx, rx] = bounded::channel<BodyItem>(kFileChunkQueue);
  const std::uint64_t length = file->length();
  auto reader = [tx = std::move(tx), file = std::move(file)]() mutable {
    read_file_range_into_channel(std::move(tx), std::move(file));
  };
  (void)pool.spawn(std::move(reader));  // detached: the channel carries the outcome
  return core::http::Body::from_source(std::make_unique<ChannelSource>(std::move(rx), length));
}

core::http::Body counted_body_stream(core::http::Body inner, std::uint64_t threshold,
                                     std::move_only_function<void(std::uint64_t)> action) {
  return core::http::Body::from_source(std::make_unique<CountedSource>(std::move(inner), threshold, std::move(action)));
}

core::Error request_body_stalled(std::chrono::nanoseconds silent) {
  return core::Error("the request body sent nothing for " + core::text::format_compact_duration(silent),
                     "driver.body_stalled");
}

core::Error request_body_too_slow(std::uint64_t bytes) {
  return core::Error(fmt::format("the request body delivered {} bytes below the sustained throughput floor", bytes),
                     "driver.body_too_slow");
}

}  // namespace didiz::driver::body
