#include "driver/body/body_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/env/file_system.hpp"

namespace didiz::driver::body {
namespace {

struct TempFile {
  std::filesystem::path path;
  explicit TempFile(std::size_t size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-body-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    ::close(fd);
    path = pattern;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
  }
  ~TempFile() { std::filesystem::remove(path); }
};

// A ranged read of `file` as the blob store hands it out, for [start, end).
std::unique_ptr<core::http::FileRange> range_of(const TempFile& file, std::uint64_t start, std::uint64_t end) {
  auto fd = core::env::open_file(file.path, O_RDONLY);
  EXPECT_TRUE(fd);
  storage::blob::BlobRead read("sha256:" + std::string(64, '0'), end, std::nullopt, start, end, std::move(*fd));
  return std::make_unique<BlobFileRange>(std::move(read));
}

struct Drained {
  std::vector<std::size_t> chunks;
  std::string bytes;
  std::optional<core::Error> error;
};

Drained drain(core::http::Body body) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(
      io,
      [b = std::move(body)]() mutable -> boost::asio::awaitable<Drained> {
        Drained d;
        while (auto frame = co_await b.next_frame()) {
          if (!*frame) {
            d.error = frame->error();
            break;
          }
          d.chunks.push_back((*frame)->size());
          d.bytes += **frame;
        }
        co_return d;
      },
      boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(FileBodyStream, ReadsTheRangeInChunksOfOneMebibyte) {
  core::async::BlockingPool pool({.threads = 2, .thread_name = "test-body"});
  const std::size_t mib = 1'048'576;
  TempFile file(mib * 5 / 2 + 100);
  Drained whole = drain(file_body_stream(pool, range_of(file, 0, mib * 5 / 2)));
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.chunks, (std::vector<std::size_t>{mib, mib, mib / 2}));

  Drained middle = drain(file_body_stream(pool, range_of(file, 26 * 3 + 2, 26 * 3 + 7)));
  EXPECT_EQ(middle.bytes, "cdefg");
  Drained empty = drain(file_body_stream(pool, range_of(file, 10, 10)));
  EXPECT_TRUE(empty.chunks.empty());
  EXPECT_FALSE(empty.error);
}

TEST(FileBodyStream, AFileCutShortEndsWithAnErrorItem) {
  core::async::BlockingPool pool({.threads = 2, .thread_name = "test-body"});
  TempFile file(1000);
  auto range = range_of(file, 0, 1000);
  std::filesystem::resize_file(file.path, 600);  // truncated after it was measured
  Drained cut = drain(file_body_stream(pool, std::move(range)));
  EXPECT_EQ(cut.bytes.size(), 600u);
  ASSERT_TRUE(cut.error);
}

TEST(FileBodyStream, ADroppedBodyStopsTheReader) {
  core::async::BlockingPool pool({.threads = 1, .thread_name = "test-body"});
  TempFile file(1'048'576 * 8);
  {
    core::http::Body body = file_body_stream(pool, range_of(file, 0, 1'048'576 * 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the reader fill the channel
  }
  // The reader ends once its next send fails; the pool's only thread is free again.
  auto next = pool.spawn([] { return 7; });
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, next.join(), boost::asio::use_future);
  io.run();
  EXPECT_EQ(f.get().value(), 7);
}

class Chunks final : public core::http::FrameSource {
 public:
  Chunks(std::vector<std::string> items, bool fail_at_end) : items_(std::move(items)), fail_(fail_at_end) {}
  boost::asio::awaitable<core::http::Frame> next() override {
    if (i_ < items_.size()) co_return core::http::Frame(items_[i_++]);
    if (fail_ && !failed_) {
      failed_ = true;
      co_return core::http::Frame(std::unexpected(core::Error("connection reset")));
    }
    co_return std::nullopt;
  }
  core::http::SizeHint size_hint() const override { return {}; }

 private:
  std::vector<std::string> items_;
  bool fail_;
  bool failed_ = false;
  std::size_t i_ = 0;
};

TEST(CountedBodyStream, RunsItsActionOnceForAFullDownloadOnly) {
  struct Case {
    std::vector<std::string> chunks;
    bool fail;
    std::uint64_t threshold;
    std::vector<std::uint64_t> calls;
  };
  const Case cases[] = {
      {{"abc", "de"}, false, 5, {5}},
      {{"abc", "de"}, true, 6, {}},    // cut before the threshold
      {{"abc", "de"}, false, 6, {}},   // ended short
      {{}, false, 0, {0}},             // empty body, threshold 0
      {{"ab", "cd"}, false, 0, {2}},   // the first chunk reaches 0
      {{"ab", "cd"}, true, 3, {4}},    // reached before the error
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> calls;
    auto body = counted_body_stream(core::http::Body::from_source(std::make_unique<Chunks>(c.chunks, c.fail)),
                                    c.threshold, [&calls](std::uint64_t n) { calls.push_back(n); });
    (void)drain(std::move(body));
    EXPECT_EQ(calls, c.calls) << c.threshold;
  }
  std::vector<std::uint64_t> calls;
  {
    auto dropped = counted_body_stream(core::http::Body::from_bytes("abc"), 3,
                                       [&calls](std::uint64_t n) { calls.push_back(n); });
  }
  EXPECT_TRUE(calls.empty());
}

TEST(RequestBodyBounds, Texts) {
  EXPECT_EQ(request_body_stalled(std::chrono::seconds(30)).message(), "the request body sent nothing for 30s");
  EXPECT_EQ(request_body_too_slow(512).message(),
            "the request body delivered 512 bytes below the sustained throughput floor");
}

}  // namespace
}  // namespace didiz::driver::body
