#include "upstream/netrc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text/utf8.hpp"

namespace didiz::upstream {

std::string NetrcError::message() const {
  switch (kind_) {
    case Kind::kRead: return "cannot read netrc file " + path_.string() + ": " + os_error_;
    case Kind::kNotAFile: return "netrc path " + path_.string() + " is not a regular file";
    case Kind::kSyntax: return "netrc file " + path_.string() + " has invalid syntax";
  }
  return {};
}

const NetrcMachine* Netrc::find(std::string_view host) const {
  const NetrcMachine* fallback = nullptr;
  for (const auto& m : machines) {
    if (m.name.empty()) {
      if (fallback == nullptr) fallback = &m;
    } else if (m.name == host) {
      return &m;
    }
  }
  return fallback;
}

namespace {

class Tokens {
 public:
  explicit Tokens(std::string_view t) : t_(t) {}
  // The next token; nullopt at the end; sets bad_ on an unterminated quote.
  std::optional<std::string> next() {
    while (i_ < t_.size() && std::strchr(" \t\r\n\f\v", t_[i_]) != nullptr) ++i_;
    if (i_ >= t_.size()) return std::nullopt;
    std::string out;
    if (t_[i_] == '"') {
      ++i_;
      while (i_ < t_.size() && t_[i_] != '"') {
        if (t_[i_] == '\\' && i_ + 1 < t_.size()) ++i_;
        out += t_[i_++];
      }
      if (i_ >= t_.size()) {
        bad_ = true;
        return std::nullopt;
      }
      ++i_;
      return out;
    }
    while (i_ < t_.size() && std::strchr(" \t\r\n\f\v", t_[i_]) == nullptr) out += t_[i_++];
    return out;
  }
  // Skips a macro body: everything up to the next empty line.
  void skip_macro() {
    auto end = t_.find("\n\n", i_);
    i_ = end == std::string_view::npos ? t_.size() : end + 2;
  }
  bool bad() const { return bad_; }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
  bool bad_ = false;
};

}  // namespace

std::optional<Netrc> parse_netrc(std::string_view text) {
  Netrc out;
  Tokens tok(text);
  NetrcMachine* cur = nullptr;
  for (;;) {
    auto t = tok.next();
    if (tok.bad()) return std::nullopt;
    if (!t) break;
    if (*t == "machine") {
      auto name = tok.next();
      if (!name) return std::nullopt;
      out.machines.push_back(NetrcMachine{*name, {}, {}, {}});
      cur = &out.machines.back();
    } else if (*t == "default") {
      out.machines.push_back(NetrcMachine{});
      cur = &out.machines.back();
    } else if (*t == "login" || *t == "password" || *t == "account") {
      auto v = tok.next();
      if (!v || cur == nullptr) return std::nullopt;
      (*t == "login" ? cur->login : *t == "password" ? cur->password : cur->account) = *v;
    } else if (*t == "macdef") {
      if (!tok.next()) return std::nullopt;
      tok.skip_macro();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::expected<Netrc, NetrcError> load_netrc_file(const std::filesystem::path& path) {
  using K = NetrcError::Kind;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(NetrcError(K::kRead, path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(NetrcError(K::kNotAFile, path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(NetrcError(K::kRead, path, std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return std::unexpected(NetrcError(K::kRead, path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(NetrcError(K::kNotAFile, path));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(NetrcError(K::kRead, path, std::strerror(errno)));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!core::text::is_valid_utf8(text)) {
    return std::unexpected(NetrcError(K::kRead, path, "stream did not contain valid UTF-8"));
  }
  auto parsed = parse_netrc(text);
  if (!parsed) return std::unexpected(NetrcError(K::kSyntax, path));
  return std::move(*parsed);
}

}  // namespace didiz::upstream
