#include "core/http/body.hpp"

namespace didiz::core::http {

namespace {

class BytesSource final : public FrameSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  boost::asio::awaitable<Frame> next() override {
    if (taken_) co_return std::nullopt;
    taken_ = true;
    co_return Frame(std::move(bytes_));
  }
  SizeHint size_hint() const override { return SizeHint::exact(taken_ ? 0 : bytes_.size()); }

 private:
  std::string bytes_;
  bool taken_ = false;
};

core::Error length_limit_error() { return core::Error(std::string(kLengthLimitText), std::string(kLengthLimitKind)); }

}  // namespace

Body Body::from_bytes(std::string bytes) {
  if (bytes.empty()) return Body();
  return Body(std::make_unique<BytesSource>(std::move(bytes)));
}

Body Body::from_source(std::unique_ptr<FrameSource> source) { return Body(std::move(source)); }

boost::asio::awaitable<Frame> Body::next_frame() {
  if (done_ || !source_) co_return std::nullopt;
  Frame frame = co_await source_->next();
  if (!frame || !frame->has_value()) {
    done_ = true;
    source_.reset();
  }
  co_return frame;
}

SizeHint Body::size_hint() const {
  if (done_ || !source_) return SizeHint::exact(0);
  return source_->size_hint();
}

boost::asio::awaitable<core::Result<std::string>> read_capped(Body& body, std::optional<std::uint64_t> cap) {
  if (cap && body.size_hint().lower > *cap) co_return std::unexpected(length_limit_error());
  std::string out;
  for (;;) {
    Frame frame = co_await body.next_frame();
    if (!frame) break;
    if (!*frame) co_return std::unexpected(std::move(frame->error()));
    const std::string& bytes = **frame;
    if (cap && bytes.size() > *cap - out.size()) co_return std::unexpected(length_limit_error());
    out += bytes;
  }
  co_return out;
}

}  // namespace didiz::core::http
