#include "config/resolve/secret_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "config/resolve/config_error.hpp"
#include "core/env/file_system.hpp"
#include "core/text/utf8.hpp"

namespace didiz::config::resolve {
namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length of the UTF-8 sequence that starts at `lead`, 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

std::string io_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// A ByteReader over an open descriptor, retrying interrupted reads.
ByteReader fd_reader(int fd) {
  return [fd](char* buffer, std::size_t size) -> long {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  };
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: decode forwards.
  while (!text.empty()) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
    auto cp = core::text::decode_utf8(text.substr(0, n));
    if (!cp || !is_white_space(cp->value)) break;
    text.remove_prefix(n);
  }
  // Trailing: find the start of the last sequence.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    auto cp = core::text::decode_utf8(text.substr(start));
    if (!cp || cp->length != text.size() - start || !is_white_space(cp->value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

core::Result<std::optional<SecretSource>> select_secret_source(
    const std::optional<std::string>& value, const std::optional<std::filesystem::path>& file,
    const std::optional<std::string>& env) {
  if (value) {
    if (file || env) return std::unexpected(core::Error(std::string(kAtMostOneOfThree)));
    return SecretSource(InlineSecret{*value});
  }
  if (file) {
    if (env) return std::unexpected(core::Error(std::string(kAtMostOneOfThree)));
    return SecretSource(FileSecret{*file});
  }
  if (env) {
    if (is_blank(*env)) return std::unexpected(core::Error(std::string(kBlankEnvName)));
    return SecretSource(EnvSecret{*env});
  }
  return std::optional<SecretSource>();
}

core::Result<std::string> read_secret_source(const SecretSource& source, const EnvLookup& env) {
  if (const auto* inline_secret = std::get_if<InlineSecret>(&source)) return inline_secret->text;
  if (const auto* env_secret = std::get_if<EnvSecret>(&source)) {
    auto value = env(env_secret->var);
    if (!value || !core::text::is_valid_utf8(*value) || is_blank(*value)) {
      return std::unexpected(config_error::env_secret(env_secret->var));
    }
    return std::string(trim_unicode_space(*value));
  }
  const auto& path = std::get<FileSecret>(source).path;
  const std::string shown = path.string();
  auto fd = core::env::open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(config_error::read(shown, io_message(fd.error().code())));
  // One byte past the bound tells an oversize file from one of exactly the bound.
  std::string text(kSecretLimit + 1, '\0');
  auto n = core::env::read_full(fd->get(), text);
  if (!n) return std::unexpected(config_error::read(shown, io_message(n.error().code())));
  text.resize(*n);
  if (text.size() > kSecretLimit) {
    // Only the bytes within the limit are judged for UTF-8: a sequence cut at the
    // limit must not turn an oversize file into an encoding error.
    std::string_view head(text.data(), kSecretLimit);
    while (!head.empty() && !core::text::is_valid_utf8(head) &&
           (static_cast<unsigned char>(head.back()) & 0x80) != 0 && text.size() - head.size() < 4) {
      head.remove_suffix(1);
    }
    if (!core::text::is_valid_utf8(head)) {
      return std::unexpected(config_error::read(shown, "stream did not contain valid UTF-8"));
    }
    return std::unexpected(config_error::oversize_secret(shown, kSecretLimit));
  }
  if (!core::text::is_valid_utf8(text)) {
    return std::unexpected(config_error::read(shown, "stream did not contain valid UTF-8"));
  }
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::unexpected(config_error::empty_secret(shown));
  return std::string(trimmed);
}

core::Result<std::string> read_secret_input(const ByteReader& reader, std::string_view label, std::size_t limit) {
  std::string text;
  char buffer[1 << 14];
  while (text.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - text.size());
    const long n = reader(buffer, want);
    if (n == 0) break;
    if (n < 0) return core::fail(io_message(errno));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > limit) {
    return core::fail(std::string(label) + " input exceeds the " + std::to_string(limit) + "-byte limit");
  }
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
  if (!core::text::is_valid_utf8(text)) return core::fail(std::string(label) + " input must be UTF-8");
  return text;
}

core::Result<std::string> read_password_input(const std::optional<std::filesystem::path>& path,
                                              std::FILE* standard_input) {
  if (!path) {
    const int fd = ::fileno(standard_input);
    auto text = read_secret_input(fd_reader(fd), "password");
    return with_context(std::move(text), "read password from standard input");
  }
  const std::string shown = path->string();
  auto fd = core::env::open_file(*path, O_RDONLY);
  if (!fd) return std::unexpected(core::Error(io_message(fd.error().code())).context("open password file " + shown));
  auto text = read_secret_input(fd_reader(fd->get()), "password");
  return with_context(std::move(text), "read password file " + shown);
}

}  // namespace didiz::config::resolve
