// The URL Standard's basic URL parser (without state overrides) and the URL
// serialiser. The parser walks UTF-8 bytes: every set that percent-encodes
// holds all non-ASCII bytes, so encoding byte by byte equals encoding each code
// point's UTF-8 form.
#include "core/url/url.hpp"

#include <fmt/format.h>

#include "core/text/ascii_case.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace didiz::core::url {

namespace {

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

using text::ascii_iequals;

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string preprocess(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  // The standard parses scalar values; bytes that are not UTF-8 become U+FFFD.
  return text::utf8_lossy(out);
}

std::unexpected<Error> url_fail(UrlParseError e) {
  return fail(std::string(url_error_text(e)), std::string(kInvalidUrlKind));
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  enum class State {
    kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
    kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost, kPort,
    kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
  };

  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
                                                               : kEof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    return static_cast<std::size_t>(p_) < in_.size() ? std::string_view(in_).substr(static_cast<std::size_t>(p_))
                                                     : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 && is_normalized_windows_drive_letter(url_.path_[0])) return;
    if (!url_.path_.empty()) url_.path_.pop_back();
  }
  // At '?' or '#' starts the query or the fragment; false for any other c.
  bool enter_query_or_fragment(int c, State& state) {
    if (c == '?') {
      url_.query_ = std::string();
      state = State::kQuery;
      return true;
    }
    if (c == '#') {
      url_.fragment_ = std::string();
      state = State::kFragment;
      return true;
    }
    return false;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::string in_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> UrlParser::run() {
  using text::percent_encode;
  State state = State::kSchemeStart;
  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p_;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with("/")) {
            state = State::kPathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = std::string();
            state = State::kOpaquePath;
          }
        } else {
          buffer_.clear();
          state = State::kNoScheme;
          p_ = -1;
        }
        break;

      case State::kNoScheme:
        if (!base_) return url_fail(UrlParseError::kRelativeWithoutBase);
        if (base_->has_opaque_path() && c != '#') return url_fail(UrlParseError::kRelativeWithOpaqueBase);
        if (base_->has_opaque_path() && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p_;
        } else {
          state = State::kFile;
          --p_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with("/")) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::kRelative;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kRelative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!enter_query_or_fragment(c, state) && c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --p_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority_from_base();
          state = State::kPath;
          --p_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with("/")) {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&b, 1),
                           text::kUserinfoSet);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return url_fail(UrlParseError::kEmptyHost);
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::kHost;
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return url_fail(UrlParseError::kEmptyHost);
          auto host = Host::parse(buffer_, !special());
          if (!host) return url_fail(host.error());
          url_.host_ = *std::move(host);
          buffer_.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer_.empty()) return url_fail(UrlParseError::kEmptyHost);
          auto host = Host::parse(buffer_, !special());
          if (!host) return url_fail(host.error());
          url_.host_ = *std::move(host);
          buffer_.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return url_fail(UrlParseError::kInvalidPort);
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::kPathStart;
          --p_;
        } else {
          return url_fail(UrlParseError::kInvalidPort);
        }
        break;

      case State::kFile:
        url_.scheme_ = "file";
        url_.host_ = Host::empty();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!enter_query_or_fragment(c, state) && c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --p_;
          }
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path
            // segment.
            state = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_ = Host::empty();
            state = State::kPathStart;
          } else {
            auto host = Host::parse(buffer_, !special());
            if (!host) return url_fail(host.error());
            url_.host_ = host->text() == "localhost" ? Host::empty() : *std::move(host);
            buffer_.clear();
            state = State::kPathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p_;
        } else if (!enter_query_or_fragment(c, state) && c != kEof) {
          state = State::kPath;
          if (c != '/') --p_;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          enter_query_or_fragment(c, state);
        } else {
          const char b = static_cast<char>(c);
          percent_encode(buffer_, std::string_view(&b, 1), text::kPathSet);
        }
        break;
      }

      case State::kOpaquePath:
        if (enter_query_or_fragment(c, state) || c == kEof) break;
        if (c == ' ') {
          // A space just before the query or fragment would be lost when the
          // serialisation is read again; it is kept as "%20".
          const int next = at(p_ + 1);
          url_.opaque_path_->append(next == '?' || next == '#' ? "%20" : " ");
        } else {
          const char b = static_cast<char>(c);
          percent_encode(*url_.opaque_path_, std::string_view(&b, 1), text::kC0ControlSet);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          enter_query_or_fragment(c, state);
        } else if (c != kEof) {
          const char b = static_cast<char>(c);
          percent_encode(*url_.query_, std::string_view(&b, 1), special() ? text::kSpecialQuerySet : text::kQuerySet);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          const char b = static_cast<char>(c);
          percent_encode(*url_.fragment_, std::string_view(&b, 1), text::kFragmentSet);
        }
        break;
    }
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  url_.reserialize();
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input) { return UrlParser(preprocess(input), nullptr).run(); }

Result<Url> Url::parse(std::string_view input, const Url& base) { return UrlParser(preprocess(input), &base).run(); }

void Url::reserialize() {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out.append("//");
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) out.append(":").append(password_);
      out.push_back('@');
    }
    out.append(host_->text());
    if (port_) out.append(fmt::format(":{}", *port_));
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without it "web+demo:/.//p" would read back with "p" as a host.
    out.append("/.");
  }
  out.append(path());
  if (query_) out.append("?").append(*query_);
  if (fragment_) out.append("#").append(*fragment_);
  href_ = std::move(out);
}

std::string Url::href_without_fragment() const {
  if (!fragment_) return href_;
  return href_.substr(0, href_.size() - fragment_->size() - 1);
}

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
  } else {
    query_ = std::string();
    text::percent_encode(*query_, *query, is_special() ? text::kSpecialQuerySet : text::kQuerySet);
  }
  reserialize();
}

void Url::append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  if (!query_) query_ = std::string();
  for (const auto& [key, value] : pairs) {
    if (!query_->empty()) query_->push_back('&');
    text::form_urlencode(*query_, key);
    query_->push_back('=');
    text::form_urlencode(*query_, value);
  }
  reserialize();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
  } else {
    fragment_ = std::string();
    text::percent_encode(*fragment_, *fragment, text::kFragmentSet);
  }
  reserialize();
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    if (opaque_path_) {
      auto inner = Url::parse(*opaque_path_);
      if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    }
    return Origin::opaque();
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return Origin::tuple(scheme_, *host_, port_);
  }
  return Origin::opaque();
}

Origin Origin::tuple(std::string scheme, Host host, std::optional<std::uint16_t> port) {
  Origin o;
  o.scheme_ = std::move(scheme);
  o.host_ = std::move(host);
  o.port_ = port;
  return o;
}

std::string Origin::serialize() const {
  if (is_opaque()) return "null";
  std::string out = scheme_ + "://" + host_->text();
  if (port_) out.append(fmt::format(":{}", *port_));
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  if (a.is_opaque() || b.is_opaque()) return false;
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

}  // namespace didiz::core::url
