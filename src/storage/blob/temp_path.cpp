#include "storage/blob/temp_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

#include "core/text/ids.hpp"

namespace didiz::storage::blob {

namespace {

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kMaxAttempts = 65'536;

std::uint64_t os_seed() {
  std::uint64_t seed = 0;
  core::text::fill_random(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
  return seed;
}

std::mt19937_64& name_generator() {
  thread_local std::mt19937_64 gen(os_seed());
  return gen;
}

std::string random_chars(std::size_t n) {
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  std::string out(n, '\0');
  for (char& c : out) c = kNameAlphabet[pick(name_generator())];
  return out;
}

}  // namespace

TempPath::TempPath(TempPath&& o) noexcept : path_(std::move(o.path_)), keep_(o.keep_) { o.path_.clear(); }

TempPath& TempPath::operator=(TempPath&& o) noexcept {
  if (this != &o) {
    remove_now();
    path_ = std::move(o.path_);
    keep_ = o.keep_;
    o.path_.clear();
  }
  return *this;
}

TempPath::~TempPath() { remove_now(); }

void TempPath::remove_now() {
  if (!path_.empty() && !keep_) ::unlink(path_.c_str());
  path_.clear();
}

IoResult<TempPath> TempPath::adopt(const std::filesystem::path& path) {
  if (path.empty()) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "path must not be empty"));
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return TempPath::owning(std::move(abs));
}

IoResult<UniqueFile> create_unique_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                             std::size_t random_len, std::string_view suffix) {
  std::error_code ec;
  auto abs_dir = std::filesystem::absolute(dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec).with_path(dir));
  std::size_t attempts = random_len == 0 ? 1 : kMaxAttempts;
  for (std::size_t i = 0; i < attempts; ++i) {
    // Collisions this early mean the generator may share a state with another
    // process (a fork): start a fresh sequence from the OS.
    if (i == 3) name_generator().seed(os_seed());
    std::string name(prefix);
    name += random_chars(random_len);
    name += suffix;
    auto path = abs_dir / name;
    auto fd = fs::open_file(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd) return UniqueFile{std::move(*fd), TempPath::owning(std::move(path))};
    if (fd.error().kind() == IoErrorKind::AlreadyExists) continue;
    return std::unexpected(std::move(fd.error()).with_path(path));
  }
  return std::unexpected(
      IoError::custom(IoErrorKind::AlreadyExists, "too many temporary files exist").with_path(abs_dir));
}

}  // namespace didiz::storage::blob
