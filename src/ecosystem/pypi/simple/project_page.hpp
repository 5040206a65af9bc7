#pragma once
// A whole simple-API JSON project page: its reader (straight from the page
// bytes, no document tree), the check of its meta data, and its writer.
//
// The reader takes "meta", "name" and "files" (required), "versions" (null is
// absent) and "project-status" (an object; null is refused), skips other keys,
// refuses repeated ones and anything but whitespace after the page. The
// project status comes from the top-level "project-status" object when it is
// given, else from the meta members. Then, in this order: the api-version and
// status check, repeated version texts, and, for pages of 1.1 or newer, a
// missing "versions" and the first file without "size".
//
// Values and pure functions; safe to use from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/codec.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"

namespace didiz::pypi {

// The failure of reading an upstream simple-API page.
struct SimpleParseError {
  enum class Kind : std::uint8_t {
    Json,                   // the page does not decode; `json` holds the reader's error
    Html,                   // an HTML page cannot be parsed; `text` holds the parser's message
    UnsupportedApiVersion,  // `text`: the version
    InvalidApiVersion,      // `text`: the version
    InvalidProjectStatus,   // `text`: the marker
    MissingVersions,
    MissingFileSize,   // `text`: the file name
    DuplicateVersion,  // `text`: the version
  };
  Kind kind = Kind::Json;
  std::string text;
  core::codec::DecodeError json;

  static SimpleParseError from_json(core::codec::DecodeError e) { return {Kind::Json, {}, std::move(e)}; }
  static SimpleParseError of(Kind kind, std::string text = {}) { return {kind, std::move(text), {}}; }
  // The operator-facing message.
  std::string message() const;
  friend bool operator==(const SimpleParseError& a, const SimpleParseError& b) {
    return a.message() == b.message() && a.kind == b.kind;
  }
};

// The validated meta of a page.
struct PageMeta {
  std::string api_version = "1.0";  // "1.0" or "1.4"
  std::optional<std::string> project_status;
  std::optional<std::string> project_status_reason;
  friend bool operator==(const PageMeta&, const PageMeta&) = default;
};

// No version is "1.0"; "M.m" with M = 1 gives "1.0" for m = 0 and "1.4"
// otherwise (each part an optional "+" and decimal digits within 64 bits). A
// status must be "active", "archived", "deprecated" or "quarantined".
std::expected<PageMeta, SimpleParseError> parse_page_meta(std::optional<std::string_view> api_version,
                                                          std::optional<std::string_view> status,
                                                          std::optional<std::string_view> reason);
// Writes {"api-version":label} as one value.
void serialize_page_meta(core::codec::JsonWriter& w, const PageMeta& meta);
// Writes the status object as one value: "status" then "reason", each only
// when present ({} with neither).
void serialize_project_status_object(core::codec::JsonWriter& w, const std::optional<std::string>& status,
                                     const std::optional<std::string>& reason);
// "active", "archived", "deprecated" or "quarantined" exactly; any other
// marker is InvalidProjectStatus carrying it.
std::expected<void, SimpleParseError> check_project_status_marker(std::string_view marker);

struct IncomingDetail {
  std::string name;
  PageMeta meta;
  std::vector<std::string> versions;  // empty when the page had none
  std::vector<IncomingFile> files;
  friend bool operator==(const IncomingDetail&, const IncomingDetail&) = default;
};

std::expected<IncomingDetail, SimpleParseError> deserialize_incoming_detail(std::string_view page);
// The compact page clients receive: "meta", "project-status" (only with a
// status or reason), "name", "versions" (always), "files".
std::string render_simple_detail_json(const IncomingDetail& detail);

// ---- wire records of the reader ----

struct IncomingMeta {
  std::optional<std::string> api_version;
  std::optional<std::string> project_status;
  std::optional<std::string> project_status_reason;
};

struct IncomingProjectStatus {
  std::optional<std::string> status;
  std::optional<std::string> reason;
};

// A member that may be absent but not null.
struct PresentProjectStatus {
  std::optional<IncomingProjectStatus> value;
};

constexpr auto describe(core::codec::Tag<IncomingMeta>) {
  using R = IncomingMeta;
  namespace c = core::codec;
  return c::record<R>("IncomingMeta", c::field("api-version", &R::api_version).defaulted(),
                      c::field("project-status", &R::project_status).defaulted(),
                      c::field("project-status-reason", &R::project_status_reason).defaulted());
}
constexpr auto describe(core::codec::Tag<IncomingProjectStatus>) {
  using R = IncomingProjectStatus;
  namespace c = core::codec;
  return c::record<R>("IncomingProjectStatus", c::field("status", &R::status).defaulted(),
                      c::field("reason", &R::reason).defaulted());
}

}  // namespace didiz::pypi

namespace didiz::core::codec {
template <>
struct Codec<pypi::PresentProjectStatus> {
  static Sink* push(Decoder& d, pypi::PresentProjectStatus* t) {
    return Codec<pypi::IncomingProjectStatus>::push(d, &t->value.emplace());
  }
  static void write(JsonWriter& w, const pypi::PresentProjectStatus& v) {
    if (v.value) {
      Codec<pypi::IncomingProjectStatus>::write(w, *v.value);
    } else {
      w.null();
    }
  }
};
}  // namespace didiz::core::codec
