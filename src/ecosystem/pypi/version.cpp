#include "ecosystem/pypi/version.hpp"

#include <algorithm>
#include <charconv>

#include "core/quote.hpp"
#include "ecosystem/pypi/unicode_text.hpp"
#include "ecosystem/pypi/version_scan.hpp"

namespace didiz::pypi {
namespace {

core::Error invalid(std::string_view text, std::string_view why) {
  return core::Error("invalid version " + core::debug_quote(text) + ": " + std::string(why), "pep440");
}

std::strong_ordering compare_local(const std::vector<LocalSegment>& a, const std::vector<LocalSegment>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto* an = std::get_if<std::uint64_t>(&a[i]);
    const auto* bn = std::get_if<std::uint64_t>(&b[i]);
    if (an && bn) {
      if (auto c = *an <=> *bn; c != 0) return c;
    } else if (an) {
      return std::strong_ordering::greater;  // numbers above texts
    } else if (bn) {
      return std::strong_ordering::less;
    } else {
      if (auto c = std::get<std::string>(a[i]).compare(std::get<std::string>(b[i])); c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  return a.size() <=> b.size();
}

// The pre-release position: a development release of the plain release sorts
// below every pre-release of it, the plain release above them.
// Encoded as (rank, kind, number): rank 0 dev-only, 1 pre-release, 2 none.
std::tuple<int, int, std::uint64_t> pre_key(const Version& v) {
  if (!v.pre() && !v.post() && v.dev()) return {0, 0, 0};
  if (!v.pre()) return {2, 0, 0};
  return {1, static_cast<int>(v.pre()->kind), v.pre()->number};
}

}  // namespace

core::Result<Version> Version::parse(std::string_view text) {
  // Only what the scan leaves over is checked for trailing white space, so a
  // text that is no version is refused after a few bytes however long it is
  // (file-name splitting tries many tails of one name).
  const std::string_view body = trim_start_white_space(text);
  VersionScanner scan(body);
  auto parsed = scan.scan_version(/*allow_local=*/true, /*allow_wildcard=*/false);
  if (!parsed) return std::unexpected(invalid(text, parsed.error().message()));
  if (!trim_start_white_space(body.substr(scan.position())).empty())
    return std::unexpected(invalid(text, "unexpected text after the version"));
  return Version(std::move(parsed->parts));
}

std::string Version::to_string() const {
  std::string out;
  if (parts_.epoch != 0) out += std::to_string(parts_.epoch) + "!";
  for (std::size_t i = 0; i < parts_.release.size(); ++i) {
    if (i) out.push_back('.');
    out += std::to_string(parts_.release[i]);
  }
  if (parts_.pre) {
    static constexpr std::string_view kLabels[] = {"a", "b", "rc"};
    out += kLabels[static_cast<int>(parts_.pre->kind)];
    out += std::to_string(parts_.pre->number);
  }
  if (parts_.post) out += ".post" + std::to_string(*parts_.post);
  if (parts_.dev) out += ".dev" + std::to_string(*parts_.dev);
  for (std::size_t i = 0; i < parts_.local.size(); ++i) {
    out.push_back(i ? '.' : '+');
    if (const auto* n = std::get_if<std::uint64_t>(&parts_.local[i])) {
      out += std::to_string(*n);
    } else {
      out += std::get<std::string>(parts_.local[i]);
    }
  }
  return out;
}

Version Version::public_version() const {
  Version v = *this;
  v.parts_.local.clear();
  return v;
}

Version Version::base_version() const {
  Version v;
  v.parts_.epoch = parts_.epoch;
  v.parts_.release = parts_.release;
  return v;
}

Version Version::without_trailing_zeros() const {
  Version v = *this;
  while (v.parts_.release.size() > 1 && v.parts_.release.back() == 0) v.parts_.release.pop_back();
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.parts_.epoch <=> b.parts_.epoch; c != 0) return c;
  // Trailing zeros do not count: 1.0 and 1.0.0 are one release.
  const std::size_t n = std::max(a.parts_.release.size(), b.parts_.release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.parts_.release.size() ? a.parts_.release[i] : 0;
    const std::uint64_t y = i < b.parts_.release.size() ? b.parts_.release[i] : 0;
    if (auto c = x <=> y; c != 0) return c;
  }
  if (auto c = pre_key(a) <=> pre_key(b); c != 0) return c;
  // No post-release sorts below any post-release.
  if (auto c = a.parts_.post.has_value() <=> b.parts_.post.has_value(); c != 0) return c;
  if (a.parts_.post) {
    if (auto c = *a.parts_.post <=> *b.parts_.post; c != 0) return c;
  }
  // No development release sorts above any development release.
  if (auto c = b.parts_.dev.has_value() <=> a.parts_.dev.has_value(); c != 0) return c;
  if (a.parts_.dev) {
    if (auto c = *a.parts_.dev <=> *b.parts_.dev; c != 0) return c;
  }
  // No local label sorts below any local label.
  if (auto c = a.parts_.local.empty() <=> b.parts_.local.empty(); c != 0) return 0 <=> c;
  return compare_local(a.parts_.local, b.parts_.local);
}

std::optional<SharedVersion> parse_pep440_version(std::string_view text) {
  auto v = Version::parse(text);
  if (!v) return std::nullopt;
  return std::make_shared<const Version>(std::move(*v));
}

std::optional<std::string> normalize_release_version(std::string_view text) {
  auto v = Version::parse(text);
  if (!v) return std::nullopt;
  return v->without_trailing_zeros().to_string();
}

}  // namespace didiz::pypi
