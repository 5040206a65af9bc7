#pragma once
// A message body read as a stream of frames (byte chunks), with a size hint.
//
// A request body arrives as the front end reads it (HTTP/1.1 content or
// chunks, HTTP/2 DATA frames); a response body may be a stream of chunks the
// handler produces. Both are a Body: next_frame() answers the next frame, an
// error that ends the body (the peer went away, a truncated file), or none
// once the body is complete. After an error or the end, next_frame() answers
// none.
//
// read_capped() reads a whole body into one buffer under a cap: a body longer
// than the cap fails with the length-limit error (kind kLengthLimitKind) as
// soon as the excess is seen, or at once when the size hint already exceeds it.
//
// Thread-safety: a Body is owned by one reader; not synchronised.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::core::http {

// What is known of a body's length: at least `lower` bytes, at most `upper`.
struct SizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;

  static SizeHint exact(std::uint64_t n) { return {n, n}; }
  std::optional<std::uint64_t> exact_size() const {
    return upper && *upper == lower ? std::optional<std::uint64_t>(lower) : std::nullopt;
  }
  friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

using Frame = std::optional<core::Result<std::string>>;

// A producer of frames; implemented by the front ends and by body streams.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual boost::asio::awaitable<Frame> next() = 0;
  virtual SizeHint size_hint() const = 0;
};

class Body {
 public:
  Body() = default;  // empty
  Body(Body&&) noexcept = default;
  Body& operator=(Body&&) noexcept = default;

  static Body empty() { return Body(); }
  static Body from_bytes(std::string bytes);
  static Body from_source(std::unique_ptr<FrameSource> source);

  // The next frame; none once complete (or after an error frame).
  boost::asio::awaitable<Frame> next_frame();
  SizeHint size_hint() const;

 private:
  explicit Body(std::unique_ptr<FrameSource> s) : source_(std::move(s)) {}
  std::unique_ptr<FrameSource> source_;
  bool done_ = false;
};

// The error kind of a body longer than its cap.
inline constexpr std::string_view kLengthLimitKind = "http.length_limit";
// Its text.
inline constexpr std::string_view kLengthLimitText = "length limit exceeded";

// Reads the whole body; the length-limit error past `cap` bytes (none: no cap);
// an error frame fails with that error.
boost::asio::awaitable<core::Result<std::string>> read_capped(Body& body, std::optional<std::uint64_t> cap);

}  // namespace didiz::core::http
