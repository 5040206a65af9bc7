#pragma once
// An HTTP response: status, headers and a body that is either bytes in
// memory, a stream of chunks, or a byte range of an open file.
//
// A file range lets the HTTP/1.1 front end hand the descriptor to sendfile(2)
// and the HTTP/2 front end pull the bytes with read_next(). The range type is
// an interface here because the files come from the blob store, a component
// above this one: its ranged read is adapted to FileRange where both are
// visible (the serving layer), so this layer stays free of the store.
//
// Thread-safety: owned by one writer; not synchronised.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/http/body.hpp"
#include "core/http/headers.hpp"

namespace didiz::core::http {

// A half-open byte range of an open file. read_next() blocks: call it off the
// I/O threads. A file that ends before the range fails rather than ending the
// body early as if complete.
class FileRange {
 public:
  virtual ~FileRange() = default;
  virtual int fd() const = 0;
  virtual std::uint64_t offset() const = 0;  // first byte of the range
  virtual std::uint64_t length() const = 0;
  // The next bytes of the range into `buf`; 0 once the range is complete.
  virtual core::Result<std::size_t> read_next(std::span<char> buf) = 0;
};

class ResponseBody {
 public:
  enum class Kind { kBytes, kStream, kFile };

  ResponseBody() = default;
  ResponseBody(std::string bytes) : v_(std::move(bytes)) {}  // NOLINT: implicit on purpose
  static ResponseBody stream(Body chunks) { return ResponseBody(std::move(chunks)); }
  static ResponseBody file(std::unique_ptr<FileRange> range) { return ResponseBody(std::move(range)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // REQUIRES: the matching kind.
  const std::string& bytes() const { return std::get<std::string>(v_); }
  Body& chunks() { return std::get<Body>(v_); }
  FileRange& file_range() { return *std::get<std::unique_ptr<FileRange>>(v_); }
  // The exact length when it is known.
  std::optional<std::uint64_t> exact_size() const;

 private:
  explicit ResponseBody(Body b) : v_(std::move(b)) {}
  explicit ResponseBody(std::unique_ptr<FileRange> f) : v_(std::move(f)) {}
  std::variant<std::string, Body, std::unique_ptr<FileRange>> v_;
};

struct Response {
  std::uint16_t status = 200;
  HeaderMap headers;
  ResponseBody body;

  static Response empty(std::uint16_t status) { return Response{status, {}, {}}; }
  // A "text/plain; charset=utf-8" answer.
  static Response text(std::uint16_t status, std::string body);
};

}  // namespace didiz::core::http
