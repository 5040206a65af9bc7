#include "ecosystem/pypi/simple/render_html.hpp"

#include "core/codec/json_writer.hpp"
#include "core/text/percent.hpp"
#include "ecosystem/pypi/project_name.hpp"

namespace didiz::pypi {
namespace {

// Root links keep letters, digits and "!$-._~"; every other byte is escaped.
constexpr core::text::PercentEncodeSet kRootLinkSet = core::text::PercentEncodeSet::all_but(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$-._~");

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  html_escape_into(out, value, HtmlEscapeMode::Attribute);
  out += '"';
}

void append_meta_line(std::string& out, std::string_view name, std::string_view content) {
  out += "    <meta";
  append_attribute(out, "name", name);
  append_attribute(out, "content", content);
  out += ">\n";
}

// Copies `text` to `out` in whole runs, writing the reference of each byte
// found in `specials`.
void escape_runs(std::string& out, std::string_view text, std::string_view specials) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of(specials, start);
    out.append(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return;
    switch (text[at]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += "&#39;"; break;
    }
    start = at + 1;
  }
}

void append_file_link(std::string& out, const IncomingFile& file) {
  out += "    <a href=\"";
  html_escape_into(out, file.url, HtmlEscapeMode::Attribute);
  const auto sha = file.hashes.find("sha256");
  const auto fragment = sha != file.hashes.end() ? sha : file.hashes.begin();
  if (fragment != file.hashes.end()) {
    out += '#';
    html_escape_into(out, fragment->first, HtmlEscapeMode::Attribute);
    out += '=';
    html_escape_into(out, fragment->second, HtmlEscapeMode::Attribute);
  }
  out += '"';
  if (file.requires_python) append_attribute(out, "data-requires-python", *file.requires_python);
  if (file.gpg_sig) append_attribute(out, "data-gpg-sig", *file.gpg_sig ? "true" : "false");
  switch (file.yanked.kind) {
    case YankState::Kind::NotYanked: break;
    case YankState::Kind::Yanked: out += " data-yanked=\"\""; break;
    case YankState::Kind::YankedWithReason: append_attribute(out, "data-yanked", file.yanked.reason); break;
  }
  if (file.provenance.kind == ProvenanceLink::Kind::Url) append_attribute(out, "data-provenance", file.provenance.url);
  const MetadataMarker& metadata = file.effective_metadata();
  const auto metadata_sha = metadata.hashes.find("sha256");
  if (metadata.kind == MetadataMarker::Kind::AvailableWithHashes && metadata_sha != metadata.hashes.end()) {
    const std::string value = "sha256=" + metadata_sha->second;
    append_attribute(out, "data-core-metadata", value);
    append_attribute(out, "data-dist-info-metadata", value);
  } else if (metadata.kind != MetadataMarker::Kind::NotAvailable) {
    out += " data-core-metadata=\"true\" data-dist-info-metadata=\"true\"";
  }
  out += '>';
  html_escape_into(out, file.filename, HtmlEscapeMode::Text);
  out += "</a><br />\n";
}

constexpr std::string_view kDocumentEnd = "  </body>\n</html>\n";

}  // namespace

void html_escape_into(std::string& out, std::string_view text, HtmlEscapeMode mode) {
  escape_runs(out, text, mode == HtmlEscapeMode::Attribute ? std::string_view("&<>\"") : "&<>");
}

// One pass gives the same text as replacing the five characters one after
// another with "&" first: no inserted reference is escaped again.
std::string html_escape_all(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_runs(out, text, "&<>\"'");
  return out;
}

void render_simple_html_head(std::string& out, std::string_view title, const PageMeta& meta) {
  out += "<!DOCTYPE html>\n<html>\n  <head>\n";
  append_meta_line(out, "pypi:repository-version", meta.api_version);
  if (meta.project_status) append_meta_line(out, "pypi:project-status", *meta.project_status);
  if (meta.project_status_reason) append_meta_line(out, "pypi:project-status-reason", *meta.project_status_reason);
  out += "    <title>";
  html_escape_into(out, title, HtmlEscapeMode::Text);
  out += "</title>\n  </head>\n  <body>\n";
}

std::string render_simple_detail_html(const IncomingDetail& detail) {
  std::string out;
  out.reserve(512 + 256 * detail.files.size());
  render_simple_html_head(out, "Links for " + detail.name, detail.meta);
  for (const IncomingFile& file : detail.files) append_file_link(out, file);
  out += kDocumentEnd;
  return out;
}

std::string render_simple_root_html(const std::vector<std::string>& projects, const PageMeta& meta) {
  std::string out;
  render_simple_html_head(out, "Simple index", meta);
  std::string href;
  for (const std::string& name : projects) {
    href.clear();
    core::text::percent_encode(href, normalize_project_name(name), kRootLinkSet);
    out += "    <a href=\"";
    html_escape_into(out, href, HtmlEscapeMode::Attribute);
    out += "/\">";
    html_escape_into(out, name, HtmlEscapeMode::Text);
    out += "</a>\n";
  }
  out += kDocumentEnd;
  return out;
}

std::string render_simple_root_json(const std::vector<std::string>& projects, std::string_view api_version) {
  std::string out;
  out.reserve(128);
  core::codec::JsonWriter w(out);
  w.begin_object();
  w.key("meta");
  w.begin_object();
  w.key("api-version");
  w.string(api_version);
  w.end_object();
  w.key("projects");
  w.begin_array();
  for (const std::string& name : projects) {
    w.begin_object();
    w.key("name");
    w.string(name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace didiz::pypi
