#include "core/try.hpp"
#include "ecosystem/pypi/version_scan.hpp"

#include <charconv>

#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_local_char(char c) { return is_ascii_alnum(c); }

constexpr std::string_view kTooLarge = "a number exceeds 18446744073709551615";

}  // namespace

bool VersionScanner::peek_digit() const { return pos_ < text_.size() && is_digit(text_[pos_]); }

core::Result<std::optional<std::uint64_t>> VersionScanner::number() {
  const std::size_t start = pos_;
  while (peek_digit()) ++pos_;
  if (start == pos_) return std::optional<std::uint64_t>{};
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  if (ec != std::errc{}) return std::unexpected(core::Error(std::string(kTooLarge)));
  return std::optional<std::uint64_t>(value);
}

bool VersionScanner::word(std::string_view w) {
  if (text_.size() - pos_ < w.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i)
    if (ascii_lower(text_[pos_ + i]) != w[i]) return false;
  pos_ += w.size();
  return true;
}

bool VersionScanner::separator() {
  if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '_' || text_[pos_] == '.')) {
    ++pos_;
    return true;
  }
  return false;
}

core::Result<ScannedVersion> VersionScanner::scan_version(bool allow_local, bool allow_wildcard) {
  ScannedVersion v;
  if (pos_ < text_.size() && ascii_lower(text_[pos_]) == 'v') ++pos_;

  // Epoch and the first release number.
  auto first = DIDIZ_TRY(number());
  if (!first) return std::unexpected(core::Error(std::string("expected a release number")));
  if (pos_ < text_.size() && text_[pos_] == '!') {
    ++pos_;
    v.parts.epoch = *first;
    auto n = DIDIZ_TRY(number());
    if (!n) return std::unexpected(core::Error(std::string("expected a release number after the epoch")));
    v.parts.release.push_back(*n);
  } else {
    v.parts.release.push_back(*first);
  }
  while (pos_ + 1 < text_.size() && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
    ++pos_;
    auto n = DIDIZ_TRY(number());
    v.parts.release.push_back(*n);
  }

  if (allow_wildcard && text_.substr(pos_, 2) == ".*") {
    pos_ += 2;
    v.wildcard = true;
    return v;
  }

  // Each optional part is tried from where the previous one ended and undone
  // when it does not match, so its leading separator stays for the next part.
  {
    const std::size_t mark = pos_;
    separator();
    struct Label { std::string_view text; PreReleaseKind kind; };
    static constexpr Label kLabels[] = {
        {"alpha", PreReleaseKind::kAlpha}, {"a", PreReleaseKind::kAlpha},
        {"beta", PreReleaseKind::kBeta},   {"b", PreReleaseKind::kBeta},
        {"preview", PreReleaseKind::kReleaseCandidate}, {"pre", PreReleaseKind::kReleaseCandidate},
        {"c", PreReleaseKind::kReleaseCandidate}, {"rc", PreReleaseKind::kReleaseCandidate},
    };
    bool matched = false;
    for (const auto& label : kLabels) {
      if (word(label.text)) {
        separator();
        auto n = DIDIZ_TRY(number());
        v.parts.pre = PreRelease{label.kind, n.value_or(0)};
        matched = true;
        break;
      }
    }
    if (!matched) pos_ = mark;
  }
  {
    const std::size_t mark = pos_;
    if (pos_ + 1 < text_.size() && text_[pos_] == '-' && is_digit(text_[pos_ + 1])) {
      ++pos_;
      auto n = DIDIZ_TRY(number());
      v.parts.post = *n;
    } else {
      separator();
      if (word("post") || word("rev") || word("r")) {
        separator();
        auto n = DIDIZ_TRY(number());
        v.parts.post = n.value_or(0);
      } else {
        pos_ = mark;
      }
    }
  }
  {
    const std::size_t mark = pos_;
    separator();
    if (word("dev")) {
      separator();
      auto n = DIDIZ_TRY(number());
      v.parts.dev = n.value_or(0);
    } else {
      pos_ = mark;
    }
  }
  if (pos_ < text_.size() && text_[pos_] == '+') {
    if (!allow_local) return std::unexpected(core::Error(std::string("a local label is not allowed here")));
    ++pos_;
    while (true) {
      const std::size_t start = pos_;
      bool numeric = true;
      while (pos_ < text_.size() && is_local_char(text_[pos_])) {
        numeric = numeric && is_digit(text_[pos_]);
        ++pos_;
      }
      if (start == pos_) return std::unexpected(core::Error(std::string("expected letters or digits in the local label")));
      const std::string_view piece = text_.substr(start, pos_ - start);
      if (numeric) {
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc{}) return std::unexpected(core::Error(std::string(kTooLarge)));
        v.parts.local.emplace_back(value);
      } else {
        v.parts.local.emplace_back(ascii_lower(piece));
      }
      // A separator belongs to the label only when another piece follows it.
      if (pos_ + 1 < text_.size() && (text_[pos_] == '-' || text_[pos_] == '_' || text_[pos_] == '.') &&
          is_local_char(text_[pos_ + 1])) {
        ++pos_;
        continue;
      }
      break;
    }
  }
  return v;
}

}  // namespace didiz::pypi
