#include "archive/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/env/file_system.hpp"
#include "core/try.hpp"

namespace didiz::archive {

std::string os_error_text(int error) { return core::env::SysError::from_errno(error).text(); }

ArchiveResult<std::size_t> read_full(ByteReader& reader, std::span<char> out) {
  std::size_t total = 0;
  while (total < out.size()) {
    auto n = DIDIZ_TRY(reader.read(out.subspan(total)));
    if (n == 0) break;
    total += n;
  }
  return total;
}

ArchiveResult<std::uint64_t> skip_bytes(ByteReader& reader, std::uint64_t count) {
  char piece[8192];
  std::uint64_t skipped = 0;
  while (skipped < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, count - skipped));
    auto n = DIDIZ_TRY(reader.read(std::span<char>(piece, want)));
    if (n == 0) break;
    skipped += n;
  }
  return skipped;
}

ArchiveResult<FileWindow> FileWindow::open(const std::filesystem::path& path, std::uint64_t start,
                                           std::optional<std::uint64_t> length) {
  auto fd = core::env::open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(ArchiveError::read(fd.error().text()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(ArchiveError::read(os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(ArchiveError::read(os_error_text(EISDIR)));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t len = length ? *length : (start < file_size ? file_size - start : 0);
  return FileWindow(std::move(*fd), start, len);
}

ArchiveResult<std::size_t> FileWindow::read_at(std::uint64_t position, std::span<char> out) const {
  if (position >= length_ || out.empty()) return std::size_t{0};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position));
  // Offsets past the largest file offset read as the end of the file.
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  if (position > kMaxOffset || start_ > kMaxOffset - position) return std::size_t{0};
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, kMaxOffset - start_ - position));
  std::size_t total = 0;
  const core::env::FileSystem& fs = core::env::default_file_system();
  while (total < want) {
    auto n = fs.pread(fd_.get(), out.subspan(total, want - total), start_ + position + total);
    if (!n) return std::unexpected(ArchiveError::read(n.error().text()));
    if (*n == 0) break;
    total += *n;
  }
  return total;
}

ArchiveResult<std::size_t> MemorySource::read_at(std::uint64_t position, std::span<char> out) const {
  if (position >= bytes_.size()) return std::size_t{0};
  const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(position));
  std::memcpy(out.data(), bytes_.data() + position, n);
  return n;
}

RangeReader::RangeReader(const RandomSource& source, std::uint64_t start, std::uint64_t length)
    : source_(source), start_(start), length_(0) {
  const std::uint64_t size = source.size();
  if (start < size) length_ = std::min(length, size - start);
}

ArchiveResult<std::size_t> RangeReader::read(std::span<char> out) {
  if (position_ >= length_) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position_));
  auto n = source_.read_at(start_ + position_, out.first(want));
  if (n) position_ += *n;
  return n;
}

void RangeReader::seek(std::uint64_t position) { position_ = std::min(position, length_); }

BufferedReader::BufferedReader(ByteReader& inner, std::size_t capacity)
    : inner_(inner), buffer_(std::make_unique<char[]>(capacity)), capacity_(capacity) {}

ArchiveResult<std::size_t> BufferedReader::read(std::span<char> out) {
  if (out.empty()) return std::size_t{0};
  if (begin_ == end_) {
    // Large reads go straight through; the buffer serves the small ones.
    if (out.size() >= capacity_) return inner_.read(out);
    auto n = inner_.read(std::span<char>(buffer_.get(), capacity_));
    if (!n) return n;
    begin_ = 0;
    end_ = *n;
    if (end_ == 0) return std::size_t{0};
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.get() + begin_, n);
  begin_ += n;
  return n;
}

ArchiveResult<std::size_t> CappedReader::read(std::span<char> out) {
  if (remaining_ == 0) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  auto n = inner_.read(out.first(want));
  if (n) remaining_ -= *n;
  return n;
}

}  // namespace didiz::archive
