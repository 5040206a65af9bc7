#include "core/text/path_segment.hpp"

#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace didiz::core::text {

PathSegmentError PathSegmentError::invalid_digest(std::string_view value) {
  return PathSegmentError(Kind::kInvalidDigest, std::string(value));
}
PathSegmentError PathSegmentError::invalid_artifact_name(std::string_view value) {
  return PathSegmentError(Kind::kInvalidArtifactName, std::string(value));
}
PathSegmentError PathSegmentError::invalid_path_parameter(std::string_view name, std::string_view value) {
  return PathSegmentError(Kind::kInvalidPathParameter, std::string(value), std::string(name));
}
PathSegmentError PathSegmentError::invalid_route(std::string_view route) {
  return PathSegmentError(Kind::kInvalidRoute, std::string(route));
}
PathSegmentError PathSegmentError::reserved_route_prefix(std::string_view route, std::string_view prefix,
                                                         std::string_view owner) {
  return PathSegmentError(Kind::kReservedRoutePrefix, std::string(route), {}, std::string(prefix),
                          std::string(owner));
}
PathSegmentError PathSegmentError::invalid_percent_encoding(std::string_view value) {
  return PathSegmentError(Kind::kInvalidPercentEncoding, std::string(value));
}

std::string PathSegmentError::message() const {
  switch (kind_) {
    case Kind::kInvalidDigest:
      return "invalid digest " + value_ + ": expected 64 lowercase hex sha256";
    case Kind::kInvalidArtifactName:
      return "invalid artifact name " + value_ +
             ": artifact names must be relative path segments without separators, traversal, or control "
             "characters";
    case Kind::kInvalidPathParameter:
      return "invalid " + name_ + " " + value_ +
             ": path parameters must be non-empty segments without separators, traversal, or control characters";
    case Kind::kInvalidRoute:
      return "invalid route " + value_ + ": routes must be non-empty unreserved path segments separated by '/'";
    case Kind::kReservedRoutePrefix:
      return "invalid route " + value_ + ": prefix " + prefix_ + " is reserved by " + owner_;
    case Kind::kInvalidPercentEncoding:
      return "invalid percent-encoded path segment " + value_;
  }
  return {};
}

std::string_view PathSegmentError::kind_name() const {
  switch (kind_) {
    case Kind::kInvalidDigest: return "invalid_digest";
    case Kind::kInvalidArtifactName: return "invalid_artifact_name";
    case Kind::kInvalidPathParameter: return "invalid_path_parameter";
    case Kind::kInvalidRoute: return "invalid_route";
    case Kind::kReservedRoutePrefix: return "reserved_route_prefix";
    case Kind::kInvalidPercentEncoding: return "invalid_percent_encoding";
  }
  return {};
}

Error PathSegmentError::to_error() const { return Error(message(), std::string(kind_name())); }

std::expected<DecodedSegment, PathSegmentError> decode_path_segment(std::string_view segment) {
  if (segment.find('%') == std::string_view::npos) return DecodedSegment(segment);
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    if (i + 2 >= segment.size()) return std::unexpected(PathSegmentError::invalid_percent_encoding(segment));
    auto b = decode_hex_pair(segment[i + 1], segment[i + 2]);
    if (!b) return std::unexpected(PathSegmentError::invalid_percent_encoding(segment));
    out.push_back(static_cast<char>(*b));
    i += 2;
  }
  if (!is_valid_utf8(out)) return std::unexpected(PathSegmentError::invalid_percent_encoding(segment));
  return DecodedSegment(std::move(out));
}

bool is_single_name(std::string_view value) {
  if (value.empty() || value == "." || value == "..") return false;
  std::size_t i = 0;
  while (i < value.size()) {
    auto cp = decode_utf8(value.substr(i));
    // Bytes that are not UTF-8 cannot be shown or stored as a name safely.
    if (!cp) return false;
    const char32_t c = cp->value;
    if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    i += cp->length;
  }
  return true;
}

std::expected<void, PathSegmentError> validate_path_segment(std::string_view name, std::string_view value) {
  if (!is_single_name(value)) return std::unexpected(PathSegmentError::invalid_path_parameter(name, value));
  return {};
}

std::expected<void, PathSegmentError> validate_artifact_name(std::string_view value) {
  if (!is_single_name(value)) return std::unexpected(PathSegmentError::invalid_artifact_name(value));
  return {};
}

namespace {
constexpr PercentEncodeSet kSegmentSet = PercentEncodeSet::all_but(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/");
}

void percent_encode_component(std::string& out, std::string_view text) {
  percent_encode(out, text, kUnreservedComplementSet);
}

void percent_encode_path_segment(std::string& out, std::string_view text) {
  percent_encode(out, text, kSegmentSet);
}

std::string build_file_url_path(std::string_view route, std::string_view sha256, std::string_view filename) {
  std::string out;
  out.reserve(route.size() + sha256.size() + filename.size() + 9);
  out.push_back('/');
  percent_encode_path_segment(out, route);
  out.append("/files/");
  out.append(sha256);
  out.push_back('/');
  percent_encode_component(out, filename);
  return out;
}

bool file_url_path_matches(std::string_view route, std::string_view sha256, std::string_view filename,
                           std::string_view candidate) {
  return build_file_url_path(route, sha256, filename) == candidate;
}

}  // namespace didiz::core::text
