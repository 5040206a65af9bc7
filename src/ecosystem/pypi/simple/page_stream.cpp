#include "ecosystem/pypi/simple/page_stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/codec/codec.hpp"
#include "core/text/hex.hpp"
#include "core/text/path_segment.hpp"
#include "core/text/utf8.hpp"
#include "core/url/url.hpp"
#include "ecosystem/pypi/policy/file_policy.hpp"
#include "ecosystem/pypi/policy/rules.hpp"
#include "ecosystem/pypi/simple/file_entry_ops.hpp"
#include "ecosystem/pypi/simple/plain_file_entry.hpp"
#include "ecosystem/pypi/simple/plain_relative_url.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

namespace codec = core::codec;

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::unexpected<PageStreamError> fail(PageStreamError::Kind kind) {
  return std::unexpected(PageStreamError::of(kind));
}

// Whether a served page may list the file, and the version its name gives.
// Served pages are checked without the protected-name rule, which guards
// upstream fallback only; hosted and upstream entries alike. The facts are
// built once for both answers (the name is parsed once).
struct ServedFileCheck {
  bool allowed = false;
  std::optional<std::string> version;
};

ServedFileCheck check_served_file(const PageTransformContext& context, const IncomingFile& file) {
  PolicyFacts facts = file_policy_facts(context.project, file.filename, file.size, file.upload_time);
  const bool allowed = !evaluate_artifact_size_rule(context.policy, PolicyAction::kServe, facts).has_value();
  return {allowed, std::move(facts.version)};
}

// In proxy and cache mode provenance documents are served from this index's
// own file route.
bool provenance_served_locally(const IndexPolicy& policy) {
  return remote_metadata_mode_rule(policy.settings) != RemoteMetadataMode::kNone;
}

// A URL that is not absolute but resolves against the base becomes the
// resolved absolute URL; anything else stays as written.
void resolve_against_base_url(const std::optional<core::url::Url>& base, std::string& url) {
  if (!base) return;
  if (auto plain = resolve_plain_relative_url(*base, url)) {
    url = std::move(*plain);
    return;
  }
  if (core::url::Url::parse(url)) return;
  if (auto resolved = core::url::Url::parse(url, *base)) url = resolved->href();
}

}  // namespace

PageStreamError didiz_convert_error(SimpleParseError&& e, std::type_identity<PageStreamError>) {
  return PageStreamError::from_simple(std::move(e));
}

std::string PageStreamError::message() const {
  switch (kind) {
    case Kind::Simple:
      return simple.message();
    case Kind::Json:
      return "upstream page is not valid JSON: " + json.display();
    case Kind::EndedMidToken:
      return "upstream page ended mid-token";
    case Kind::TrailingData:
      return "upstream page carries data after the document root";
    case Kind::NotProjectDetail:
      return "upstream page is not a valid JSON project-detail object";
    case Kind::TooLarge:
      return "upstream page exceeds the size or file-count limit";
  }
  return {};
}

SimpleJsonTransformer::SimpleJsonTransformer(PageTransformContext context, std::optional<std::string> status,
                                             std::optional<std::string> reason, bool meta_handled,
                                             PageStatusState status_state)
    : context_(std::move(context)),
      status_(std::move(status)),
      reason_(std::move(reason)),
      meta_handled_(meta_handled),
      status_state_(status_state) {}

std::expected<void, PageStreamError> transform_simple_json_stream(SimpleJsonTransformer& t, std::string_view chunk,
                                                                  std::string& out) {
  if (t.failure_) return std::unexpected(*t.failure_);
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - t.total_bytes_;
  t.total_bytes_ = chunk.size() > room ? std::numeric_limits<std::uint64_t>::max() : t.total_bytes_ + chunk.size();
  if (t.total_bytes_ > kMaxUpstreamPageBytes) {
    t.failure_ = PageStreamError::of(PageStreamError::Kind::TooLarge);
    return std::unexpected(*t.failure_);
  }
  out.reserve(out.size() + chunk.size());
  // The checker's verdict is read only at the finish, so it may take the
  // chunk ahead of the scanner.
  t.checker_.feed(chunk);
  auto scanned = t.scan(chunk, out);
  if (!scanned) t.failure_ = scanned.error();
  return scanned;
}

std::expected<TransformedPageSummary, PageStreamError> finish_simple_json_stream(SimpleJsonTransformer&& t) {
  using Kind = PageStreamError::Kind;
  if (t.failure_) return std::unexpected(std::move(*t.failure_));
  if (t.depth_ != 0 || t.in_string_ || t.mode_ != SimpleJsonTransformer::Mode::kPass) {
    return fail(Kind::EndedMidToken);
  }
  if (t.trailing_) return fail(Kind::TrailingData);
  if (t.checker_.failed() || !t.checker_.complete()) return fail(Kind::NotProjectDetail);
  if (t.pep700_ && !t.versions_written_) {
    return std::unexpected(PageStreamError::from_simple(SimpleParseError::of(SimpleParseError::Kind::MissingVersions)));
  }
  TransformedPageSummary summary;
  summary.files = std::move(t.records_);
  if (t.have_name_ && !t.name_bytes_.empty() && core::text::is_valid_utf8(t.name_bytes_)) {
    summary.name = std::move(t.name_bytes_);
  }
  summary.project_status = std::move(t.status_);
  summary.project_status_reason = std::move(t.reason_);
  return summary;
}

std::expected<void, PageStreamError> SimpleJsonTransformer::scan(std::string_view chunk, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const auto* end = p + chunk.size();
  while (p != end) {
    if (in_string_ && !escaped_ && role_ == Role::kPlain) {
      // The body of an ordinary string goes where the string goes, in one piece.
      const auto* q = p;
      while (q != end && *q != '"' && *q != '\\') ++q;
      (mode_ == Mode::kPass ? out : capture_).append(reinterpret_cast<const char*>(p), q - p);
      p = q;
      if (p == end) break;
    }
    const unsigned char c = *p++;
    if (mode_ == Mode::kPass) {
      DIDIZ_TRY_VOID(pass_byte(c, out));
    } else {
      DIDIZ_TRY_VOID(capture_byte(c, out));
    }
  }
  return {};
}

std::expected<void, PageStreamError> SimpleJsonTransformer::pass_byte(unsigned char c, std::string& out) {
  const char byte = static_cast<char>(c);
  if (in_string_) {
    out.push_back(byte);
    string_byte(c, role_ == Role::kNameValue ? &name_bytes_ : nullptr);
    return {};
  }
  if (root_closed_ && !is_blank(c)) trailing_ = true;
  const bool after_name_colon = after_name_colon_;
  if (!(is_blank(c) || c == ':' || c == '}' || c == ']')) after_name_colon_ = false;
  switch (c) {
    case '"':
      out.push_back(byte);
      in_string_ = true;
      escaped_ = false;
      role_ = Role::kPlain;
      if (depth_ == 1) {
        if (after_name_colon) {
          role_ = Role::kNameValue;
          name_bytes_.clear();
          have_name_ = true;
        } else {
          role_ = Role::kMemberName;
          member_len_ = 0;
          member_escape_ = 0;
        }
      }
      return {};
    case ':':
      out.push_back(byte);
      if (depth_ == 1) {
        root_has_member_ = true;
        after_name_colon_ = member_is("name");
        if (member_is("files") && (status_state_ == PageStatusState::kUnknown || !meta_handled_)) {
          files_started_early_ = true;
        }
      }
      return {};
    case '{':
    case '[':
      ++depth_;
      if (depth_ == 2) {
        Mode held = Mode::kPass;
        if (c == '{' && member_is("meta")) held = Mode::kMeta;
        if (c == '{' && member_is("project-status")) held = Mode::kStatus;
        if (c == '[' && member_is("versions")) held = Mode::kVersions;
        if (held != Mode::kPass) {
          mode_ = held;
          capture_.clear();
          capture_.push_back(byte);
          return {};
        }
        if (c == '[' && member_is("files")) {
          out.push_back(byte);
          comma_ = false;
          mode_ = Mode::kFiles;
          capture_depth_ = depth_;
          capture_.clear();
          emit_hosted_files(out);
          return {};
        }
      }
      out.push_back(byte);
      return {};
    case '}':
      if (depth_ == 1 && status_state_ != PageStatusState::kWritten && (status_ || reason_)) {
        // An empty root object takes the member without a leading comma.
        out += root_has_member_ ? ",\"project-status\":" : "\"project-status\":";
        write_status_object(out);
        status_state_ = PageStatusState::kWritten;
      }
      [[fallthrough]];
    case ']':
      if (depth_ <= 1) root_closed_ = true;
      if (depth_ > 0) --depth_;
      out.push_back(byte);
      return {};
    default:
      out.push_back(byte);
      return {};
  }
}

std::expected<void, PageStreamError> SimpleJsonTransformer::capture_byte(unsigned char c, std::string& out) {
  const char byte = static_cast<char>(c);
  if (in_string_) {
    capture_.push_back(byte);
    string_byte(c, nullptr);
    return {};
  }
  switch (c) {
    case '"':
      in_string_ = true;
      escaped_ = false;
      role_ = Role::kPlain;
      capture_.push_back(byte);
      return {};
    case '{':
    case '[':
      ++depth_;
      capture_.push_back(byte);
      return {};
    case '}':
    case ']':
      if (mode_ == Mode::kFiles && depth_ == capture_depth_) {
        // The array itself closes; bytes after the last entry are not an entry.
        --depth_;
        out.push_back(byte);
        capture_.clear();
        mode_ = Mode::kPass;
        return {};
      }
      if (depth_ > 0) --depth_;
      capture_.push_back(byte);
      if (mode_ == Mode::kFiles) {
        if (c == '}' && depth_ == capture_depth_) return handle_file(out);
        return {};
      }
      if (depth_ != 1) return {};
      if (mode_ == Mode::kMeta && c == '}') return handle_meta(out);
      if (mode_ == Mode::kStatus && c == '}') return handle_status(out);
      if (mode_ == Mode::kVersions && c == ']') return handle_versions(out);
      return {};
    case ',':
      // Entry separators are written again around the entries that stay.
      if (mode_ == Mode::kFiles && depth_ == capture_depth_) return {};
      capture_.push_back(byte);
      return {};
    default:
      capture_.push_back(byte);
      return {};
  }
}

void SimpleJsonTransformer::string_byte(unsigned char c, std::string* name_sink) {
  if (escaped_) {
    escaped_ = false;
  } else if (c == '"') {
    in_string_ = false;
    // A \u escape cut short by the end of the name is malformed.
    if (role_ == Role::kMemberName && member_escape_ != 0) member_name_put(0xFF);
    return;
  } else if (c == '\\') {
    escaped_ = true;
  }
  if (role_ == Role::kMemberName) member_name_byte(c);
  if (name_sink != nullptr) name_sink->push_back(static_cast<char>(c));
}

void SimpleJsonTransformer::member_name_byte(unsigned char c) {
  switch (member_escape_) {
    case 0:
      if (c == '\\') {
        member_escape_ = 1;
      } else {
        member_name_put(c);
      }
      return;
    case 1:
      if (c == 'u') {
        member_escape_ = 2;
        member_unit_ = 0;
      } else {
        member_name_put(0xFF);  // names worth recognising hold no other escape
        member_escape_ = 0;
      }
      return;
    default: {
      const auto v = core::text::hex_digit_value(static_cast<char>(c));
      if (!v) {
        member_name_put(0xFF);
        member_escape_ = 0;
        member_name_byte(c);
        return;
      }
      member_unit_ = static_cast<std::uint16_t>(member_unit_ * 16 + *v);
      if (++member_escape_ < 6) return;
      member_escape_ = 0;
      if (member_unit_ >= 0xD800 && member_unit_ <= 0xDFFF) {
        member_name_put(0xFF);
        return;
      }
      std::string encoded;
      core::text::append_utf8(encoded, member_unit_);
      for (char b : encoded) member_name_put(static_cast<unsigned char>(b));
      return;
    }
  }
}

void SimpleJsonTransformer::member_name_put(unsigned char b) {
  if (member_len_ < sizeof member_) member_[member_len_] = b;
  ++member_len_;  // counts every byte, so a longer name never matches
}

bool SimpleJsonTransformer::member_is(std::string_view name) const {
  return member_len_ == name.size() && std::memcmp(member_, name.data(), name.size()) == 0;
}

std::expected<void, PageStreamError> SimpleJsonTransformer::handle_meta(std::string& out) {
  auto read = codec::read_json<IncomingMeta>(capture_);
  capture_.clear();
  mode_ = Mode::kPass;
  if (!read) return std::unexpected(PageStreamError::from_simple(SimpleParseError::from_json(std::move(read.error()))));
  // A status inside "meta" is checked but neither kept nor written.
  const PageMeta meta = DIDIZ_TRY(
      parse_page_meta(view(read->api_version), view(read->project_status), view(read->project_status_reason)));
  codec::JsonWriter w(out);
  serialize_page_meta(w, meta);
  meta_handled_ = true;
  pep700_ = meta.api_version == "1.4";
  return {};
}

std::expected<void, PageStreamError> SimpleJsonTransformer::handle_status(std::string& out) {
  auto read = codec::read_json<IncomingProjectStatus>(capture_);
  capture_.clear();
  mode_ = Mode::kPass;
  if (!read) return std::unexpected(PageStreamError::from_simple(SimpleParseError::from_json(std::move(read.error()))));
  if (read->status) DIDIZ_TRY_VOID(check_project_status_marker(*read->status));
  status_ = std::move(read->status);
  reason_ = std::move(read->reason);
  write_status_object(out);
  status_state_ = PageStatusState::kWritten;
  return {};
}

std::expected<void, PageStreamError> SimpleJsonTransformer::handle_versions(std::string& out) {
  auto read = codec::read_json<std::vector<std::string>>(capture_);
  capture_.clear();
  mode_ = Mode::kPass;
  if (!read) return std::unexpected(PageStreamError::from_json(std::move(read.error())));
  std::set<std::string> versions;
  for (std::string& v : *read) {
    // A repeat fails even when the filter below would drop it.
    if (versions.contains(v)) {
      return std::unexpected(PageStreamError::from_simple(
          SimpleParseError::of(SimpleParseError::Kind::DuplicateVersion, std::move(v))));
    }
    versions.insert(std::move(v));
  }
  const std::optional<VersionSpecifiers> allowed = allowed_versions_setting(context_.policy);
  const auto admitted = [&](const std::string& text) {
    const auto parsed = parse_pep440_version(text);
    return parsed && allowed->contains(**parsed);
  };
  if (allowed) std::erase_if(versions, [&](const std::string& v) { return !admitted(v); });
  for (const std::string& extra : context_.extra_versions) {
    if (!allowed || admitted(extra)) versions.insert(extra);
  }
  versions.insert(versions_seen_.begin(), versions_seen_.end());
  out.push_back('[');
  bool first = true;
  for (const std::string& v : versions) {
    if (!first) out.push_back(',');
    first = false;
    codec::append_json_string(out, v);
  }
  out.push_back(']');
  versions_written_ = true;
  return {};
}

std::expected<void, PageStreamError> SimpleJsonTransformer::handle_file(std::string& out) {
  // Dropped entries count too: the limit bounds the work, not the output.
  if (++file_entries_ > kMaxUpstreamPageFiles) return fail(PageStreamError::Kind::TooLarge);
  // Most entries take the flat form the quick reader knows; the full reader
  // takes the rest and explains any fault.
  std::optional<IncomingFile> plain = read_plain_file_entry(capture_);
  if (!plain) {
    auto read = read_incoming_file(capture_);
    if (!read) {
      capture_.clear();
      return std::unexpected(PageStreamError::from_json(std::move(read.error())));
    }
    plain = std::move(*read);
  }
  capture_.clear();
  IncomingFile& file = *plain;
  drop_unaccepted_provenance_link(file);
  if (pep700_ && !file.size) {
    return std::unexpected(
        PageStreamError::from_simple(SimpleParseError::of(SimpleParseError::Kind::MissingFileSize, file.filename)));
  }
  if (status_ == "quarantined") return {};
  if (context_.withheld_upstream_names.contains(file.filename)) return {};
  ServedFileCheck served = check_served_file(context_, file);
  if (!served.allowed) return {};
  if (const auto it = context_.yanked_overrides.find(file.filename); it != context_.yanked_overrides.end()) {
    file.yanked = it->second;
  }

  const auto write = [&] {
    if (comma_) out.push_back(',');
    codec::JsonWriter w(out);
    write_incoming_file(w, file);
    comma_ = true;
    record_file_version(std::move(served.version));
  };
  std::optional<std::string> digest = file_sha256_digest(file.hashes);
  // The local path is built once: to see whether the entry already points
  // there, and to point it there.
  std::string local;
  if (digest) {
    local = core::text::build_file_url_path(context_.route, *digest, file.filename);
    if (local == file.url) {
      write();  // already one of ours
      return {};
    }
  }
  resolve_against_base_url(context_.base_url, file.url);
  if (!digest) {
    // Without a digest there is no local path, so nothing may promise local metadata.
    clear_file_metadata_marker(file);
    write();
    return {};
  }

  std::optional<UpstreamMetadataLink> link;
  const MetadataMarker& marker = file.effective_metadata();
  if (is_metadata_sibling_distribution(file.filename) && marker.kind == MetadataMarker::Kind::AvailableWithHashes) {
    if (auto sha = file_sha256_digest(marker.hashes)) link = UpstreamMetadataLink{remote_metadata_url(file.url), *sha};
  }
  if (!link) clear_file_metadata_marker(file);
  if (file.core_metadata.kind == MetadataMarker::Kind::NotAvailable &&
      file.dist_info_metadata.kind == MetadataMarker::Kind::NotAvailable) {
    if (const auto it = context_.known_metadata_digests.find(*digest); it != context_.known_metadata_digests.end()) {
      set_file_metadata_marker(file, MetadataMarker::with_hashes({{"sha256", it->second}}));
    }
  }
  std::optional<std::string> provenance = accepted_provenance_link(file.provenance);
  records_.push_back(UpstreamFileRecord{file.size, file.filename, std::move(*digest), std::move(file.url),
                                        std::move(link), std::move(provenance)});
  file.url = std::move(local);
  if (file.provenance.kind == ProvenanceLink::Kind::Url && provenance_served_locally(context_.policy)) {
    file.provenance = ProvenanceLink::of(file.url + ".provenance");
  }
  write();
  return {};
}

void SimpleJsonTransformer::write_status_object(std::string& out) const {
  codec::JsonWriter w(out);
  serialize_project_status_object(w, status_, reason_);
}

void SimpleJsonTransformer::emit_hosted_files(std::string& out) {
  if (status_ == "quarantined") return;
  for (const IncomingFile& hosted : context_.hosted_files) {
    if (context_.withheld_hosted_names.contains(hosted.filename)) continue;
    ServedFileCheck served = check_served_file(context_, hosted);
    if (!served.allowed) continue;
    if (comma_) out.push_back(',');
    codec::JsonWriter w(out);
    const auto it = context_.yanked_overrides.find(hosted.filename);
    if (it == context_.yanked_overrides.end()) {
      write_incoming_file(w, hosted);
    } else {
      IncomingFile overridden = hosted;
      overridden.yanked = it->second;
      write_incoming_file(w, overridden);
    }
    comma_ = true;
    record_file_version(std::move(served.version));
  }
}

void SimpleJsonTransformer::record_file_version(std::optional<std::string> version) {
  if (!versions_written_ && version) versions_seen_.insert(std::move(*version));
}

}  // namespace didiz::pypi
