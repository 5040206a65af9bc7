#include "ecosystem/pypi/simple/project_page.hpp"

#include <limits>
#include <unordered_set>

namespace didiz::pypi {

namespace codec = core::codec;

namespace {

struct IncomingDetailWire {
  IncomingMeta meta;
  PresentProjectStatus project_status;
  std::string name;
  std::optional<std::vector<std::string>> versions;
  std::vector<IncomingFile> files;
};

constexpr auto describe(codec::Tag<IncomingDetailWire>) {
  using R = IncomingDetailWire;
  return codec::record<R>("IncomingDetail", codec::field("meta", &R::meta),
                          codec::field("project-status", &R::project_status).defaulted(),
                          codec::field("name", &R::name), codec::field("versions", &R::versions).defaulted(),
                          codec::field("files", &R::files));
}

// An optional "+" and decimal digits whose value fits 64 bits.
bool is_unsigned_number(std::string_view s, std::uint64_t* value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool is_known_status(std::string_view s) {
  return s == "active" || s == "archived" || s == "deprecated" || s == "quarantined";
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

std::string SimpleParseError::message() const {
  switch (kind) {
    case Kind::Json:
      return json.display();
    case Kind::Html:
      return "invalid upstream Simple API HTML: " + text;
    case Kind::UnsupportedApiVersion:
      return "unsupported upstream Simple API version " + text + "; didiz supports Simple API 1.x";
    case Kind::InvalidApiVersion:
      return "invalid upstream Simple API version " + text + "; expected Major.Minor";
    case Kind::InvalidProjectStatus:
      return "invalid upstream project status marker " + text;
    case Kind::MissingVersions:
      return "upstream Simple API 1.1 or newer omits the mandatory PEP 700 \"versions\" array";
    case Kind::MissingFileSize:
      return "upstream Simple API 1.1 or newer omits the mandatory PEP 700 \"size\" of file " + text;
    case Kind::DuplicateVersion:
      return "upstream Simple API repeats version " + text + " in \"versions\"";
  }
  return {};
}

std::expected<PageMeta, SimpleParseError> parse_page_meta(std::optional<std::string_view> api_version,
                                                          std::optional<std::string_view> status,
                                                          std::optional<std::string_view> reason) {
  using Kind = SimpleParseError::Kind;
  PageMeta meta;
  if (api_version) {
    const std::string_view text = *api_version;
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
      return std::unexpected(SimpleParseError::of(Kind::InvalidApiVersion, std::string(text)));
    std::uint64_t major = 0, minor = 0;
    if (!is_unsigned_number(text.substr(0, dot), &major)) {
      return std::unexpected(SimpleParseError::of(Kind::InvalidApiVersion, std::string(text)));
    }
    if (major != 1) return std::unexpected(SimpleParseError::of(Kind::UnsupportedApiVersion, std::string(text)));
    if (!is_unsigned_number(text.substr(dot + 1), &minor)) {
      return std::unexpected(SimpleParseError::of(Kind::InvalidApiVersion, std::string(text)));
    }
    meta.api_version = minor == 0 ? "1.0" : "1.4";
  }
  if (status) DIDIZ_TRY_VOID(check_project_status_marker(*status));
  if (status) meta.project_status.emplace(*status);
  if (reason) meta.project_status_reason.emplace(*reason);
  return meta;
}

void serialize_page_meta(codec::JsonWriter& w, const PageMeta& meta) {
  w.begin_object();
  w.key("api-version");
  w.string(meta.api_version);
  w.end_object();
}

void serialize_project_status_object(codec::JsonWriter& w, const std::optional<std::string>& status,
                                     const std::optional<std::string>& reason) {
  w.begin_object();
  if (status) {
    w.key("status");
    w.string(*status);
  }
  if (reason) {
    w.key("reason");
    w.string(*reason);
  }
  w.end_object();
}

std::expected<void, SimpleParseError> check_project_status_marker(std::string_view marker) {
  if (is_known_status(marker)) return {};
  return std::unexpected(SimpleParseError::of(SimpleParseError::Kind::InvalidProjectStatus, std::string(marker)));
}

std::expected<IncomingDetail, SimpleParseError> deserialize_incoming_detail(std::string_view page) {
  using Kind = SimpleParseError::Kind;
  auto wire = codec::read_json<IncomingDetailWire>(page);
  if (!wire) return std::unexpected(SimpleParseError::from_json(std::move(wire.error())));
  // Exactly one status pair is handed on: the top-level object's when given.
  std::optional<std::string_view> status, reason;
  if (wire->project_status.value) {
    status = view(wire->project_status.value->status);
    reason = view(wire->project_status.value->reason);
  } else {
    status = view(wire->meta.project_status);
    reason = view(wire->meta.project_status_reason);
  }
  auto meta = parse_page_meta(view(wire->meta.api_version), status, reason);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (wire->versions) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(wire->versions->size());
    for (const auto& v : *wire->versions) {
      if (!seen.insert(v).second) return std::unexpected(SimpleParseError::of(Kind::DuplicateVersion, v));
    }
  }
  if (meta->api_version == "1.4") {
    if (!wire->versions) return std::unexpected(SimpleParseError::of(Kind::MissingVersions));
    for (const auto& f : wire->files) {
      if (!f.size) return std::unexpected(SimpleParseError::of(Kind::MissingFileSize, f.filename));
    }
  }
  IncomingDetail out;
  out.name = std::move(wire->name);
  out.meta = std::move(*meta);
  if (wire->versions) out.versions = std::move(*wire->versions);
  out.files = std::move(wire->files);
  return out;
}

std::string render_simple_detail_json(const IncomingDetail& detail) {
  std::string out;
  out.reserve(128);
  codec::JsonWriter w(out);
  w.begin_object();
  w.key("meta");
  serialize_page_meta(w, detail.meta);
  if (detail.meta.project_status || detail.meta.project_status_reason) {
    w.key("project-status");
    serialize_project_status_object(w, detail.meta.project_status, detail.meta.project_status_reason);
  }
  w.key("name");
  w.string(detail.name);
  w.key("versions");
  w.begin_array();
  for (const auto& v : detail.versions) w.string(v);
  w.end_array();
  w.key("files");
  w.begin_array();
  for (const auto& f : detail.files) write_incoming_file(w, f);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace didiz::pypi
