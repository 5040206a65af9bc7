#pragma once
// The byte sources the archive walkers read from.
//
// ByteReader is a forward stream (a gzip decoder, a tar member's data, a zip
// member's decoded bytes); RandomSource gives positioned reads over a fixed
// length (a file window, bytes in memory). Archive levels are read through a
// FileWindow: a range of one file, so a stored archive nested in another is
// read in place without a copy.
//
// Failures are ArchiveError::read with the failure's own text; the operating
// system's texts never carry the file's path, which is ours, not the client's.
//
// Thread-safety: one object per thread; distinct objects are independent.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/error.hpp"
#include "core/env/unique_fd.hpp"

namespace didiz::archive {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to out.size() bytes; 0 only at the end of the stream (or for an
  // empty `out`).
  virtual ArchiveResult<std::size_t> read(std::span<char> out) = 0;
};

// Reads until `out` is full or the stream ends; returns the count read.
ArchiveResult<std::size_t> read_full(ByteReader& reader, std::span<char> out);
// Reads and drops up to `count` bytes in 8192-byte pieces; returns the count
// dropped (less than `count` when the stream ended first).
ArchiveResult<std::uint64_t> skip_bytes(ByteReader& reader, std::uint64_t count);

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to out.size() bytes at `position`; fewer only at the end.
  virtual ArchiveResult<std::size_t> read_at(std::uint64_t position, std::span<char> out) const = 0;
};

// A range of one open file: reads start at `start` and never pass `length`.
class FileWindow final : public RandomSource {
 public:
  // Opens `path`; `length` absent means up to the end of the file (0 when
  // `start` lies beyond it).
  static ArchiveResult<FileWindow> open(const std::filesystem::path& path, std::uint64_t start,
                                        std::optional<std::uint64_t> length);
  FileWindow(FileWindow&& other) noexcept = default;
  FileWindow& operator=(FileWindow&& other) noexcept = default;

  std::uint64_t size() const override { return length_; }
  ArchiveResult<std::size_t> read_at(std::uint64_t position, std::span<char> out) const override;

 private:
  FileWindow(core::env::UniqueFd fd, std::uint64_t start, std::uint64_t length)
      : fd_(std::move(fd)), start_(start), length_(length) {}
  core::env::UniqueFd fd_;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;
};

// Bytes in memory, borrowed: REQUIRES the bytes outlive the source.
class MemorySource final : public RandomSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  ArchiveResult<std::size_t> read_at(std::uint64_t position, std::span<char> out) const override;

 private:
  std::string_view bytes_;
};

// A forward stream over [start, start + length) of a RandomSource, clamped to
// its size. REQUIRES: the source outlives the reader.
class RangeReader final : public ByteReader {
 public:
  RangeReader(const RandomSource& source, std::uint64_t start, std::uint64_t length);
  ArchiveResult<std::size_t> read(std::span<char> out) override;
  std::uint64_t position() const { return position_; }
  // Moves to `position` within the range (clamped to its end).
  void seek(std::uint64_t position);

 private:
  const RandomSource& source_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// Reads a source through a fixed buffer so that small reads (tar headers) cost
// no system call each. REQUIRES: the inner reader outlives this one.
class BufferedReader final : public ByteReader {
 public:
  BufferedReader(ByteReader& inner, std::size_t capacity);
  ArchiveResult<std::size_t> read(std::span<char> out) override;

 private:
  ByteReader& inner_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Ends the stream once `limit` bytes have been delivered, as if the data
// stopped there. REQUIRES: the inner reader outlives this one.
class CappedReader final : public ByteReader {
 public:
  CappedReader(ByteReader& inner, std::uint64_t limit) : inner_(inner), remaining_(limit) {}
  ArchiveResult<std::size_t> read(std::span<char> out) override;

 private:
  ByteReader& inner_;
  std::uint64_t remaining_;
};

// "No such file or directory (os error 2)": the text of an errno value.
std::string os_error_text(int error);

}  // namespace didiz::archive
