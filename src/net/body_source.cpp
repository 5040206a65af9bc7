#include "net/body_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace didiz::net {

namespace {

class MemoryBody final : public BodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  std::expected<std::size_t, core::Error> read(std::span<char> out) override {
    std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

class FileRangeBody final : public BodySource {
 public:
  FileRangeBody(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  ~FileRangeBody() override { ::close(fd_); }
  std::optional<std::uint64_t> size() const override { return length_; }
  std::expected<std::size_t, core::Error> read(std::span<char> out) override {
    std::uint64_t left = length_ - done_;
    if (left == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
    ssize_t n;
    do {
      n = ::pread(fd_, out.data(), want, static_cast<off_t>(offset_ + done_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      return std::unexpected(core::Error(std::error_code(errno, std::generic_category()).message())
                                 .context("read the request body file"));
    }
    if (n == 0) return std::unexpected(core::Error("request body file is shorter than its range"));
    done_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  bool rewind() override {
    done_ = 0;
    return true;
  }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t done_ = 0;
};

}  // namespace

std::shared_ptr<BodySource> memory_body(std::string bytes) { return std::make_shared<MemoryBody>(std::move(bytes)); }

std::expected<std::shared_ptr<BodySource>, core::Error> file_range_body(const std::filesystem::path& path,
                                                                        std::uint64_t offset,
                                                                        std::uint64_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(core::Error(std::error_code(errno, std::generic_category()).message())
                               .context("open the request body file"));
  }
  return std::make_shared<FileRangeBody>(fd, offset, length);
}

}  // namespace didiz::net
