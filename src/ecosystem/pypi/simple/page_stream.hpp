#pragma once
// The one-pass rewrite of an upstream JSON project page (PEP 691) while its
// bytes arrive.
//
// Every file entry comes out pointing at this index's own file route, files
// the index policy refuses or that overrides hide disappear, the index's hosted
// files go first in "files", "versions" is filtered and merged, "meta" is
// reduced to its API version, and the project status ends up in one
// normalised "project-status" member. Most bytes pass through unchanged; only
// one member value at a time is held back and read as a small JSON value: the
// "meta" object, the "project-status" object, the "versions" array, or one
// element of "files". The page is never held as a tree. A strict RFC 8259
// checker sees every byte too; its verdict is read at the finish.
//
// Output and summary depend only on the bytes, the starting values and the
// context, never on where the chunks are cut (inside escapes, multi-byte
// characters or surrogate pairs included). Output grows by whole decisions:
// passed-through bytes at once, a held-back value when it closes.
//
// Limits: 64 MiB of input (exactly 64 MiB passes) and 500,000 file entries
// (dropped entries count).
//
// Thread-safety: a transformer belongs to one page and one task at a time.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/codec/decode_error.hpp"
#include "ecosystem/pypi/simple/page_json_checker.hpp"
#include "ecosystem/pypi/simple/page_transform_context.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"

namespace didiz::pypi {

inline constexpr std::uint64_t kMaxUpstreamPageBytes = 67'108'864;
inline constexpr std::uint64_t kMaxUpstreamPageFiles = 500'000;

// The failure of a page rewrite. After one the output produced so far is not
// a page.
struct PageStreamError {
  enum class Kind : std::uint8_t {
    Simple,            // `simple` holds the page-level fault
    Json,              // a held-back "versions" array or file entry did not read; `json` holds why
    EndedMidToken,
    TrailingData,
    NotProjectDetail,  // not one well-formed JSON object
    TooLarge,
  };
  Kind kind = Kind::NotProjectDetail;
  SimpleParseError simple;
  core::codec::DecodeError json;

  static PageStreamError of(Kind kind) { return {kind, {}, {}}; }
  static PageStreamError from_simple(SimpleParseError e) { return {Kind::Simple, std::move(e), {}}; }
  static PageStreamError from_json(core::codec::DecodeError e) { return {Kind::Json, {}, std::move(e)}; }
  // "upstream page is not valid JSON: ...", "upstream page ended mid-token", ...
  std::string message() const;
};

// A page-level fault met while rewriting becomes the rewrite's error.
PageStreamError didiz_convert_error(SimpleParseError&& e, std::type_identity<PageStreamError>);

struct UpstreamMetadataLink {
  std::string url;     // the upstream core-metadata document
  std::string sha256;  // its digest
  friend bool operator==(const UpstreamMetadataLink&, const UpstreamMetadataLink&) = default;
};

// An upstream file whose URL was rewritten to a local path: what serving that
// path from the upstream later needs.
struct UpstreamFileRecord {
  std::optional<std::uint64_t> size;
  std::string filename;
  std::string sha256;
  std::string url;  // upstream, resolved against the base URL when there is one
  std::optional<UpstreamMetadataLink> metadata;
  std::optional<std::string> provenance;  // an acceptable upstream provenance URL
  friend bool operator==(const UpstreamFileRecord&, const UpstreamFileRecord&) = default;
};

struct TransformedPageSummary {
  std::vector<UpstreamFileRecord> files;
  // The bytes between the quotes of the top-level "name", escapes as written;
  // absent when missing, empty or not UTF-8.
  std::optional<std::string> name;
  std::optional<std::string> project_status;
  std::optional<std::string> project_status_reason;
  friend bool operator==(const TransformedPageSummary&, const TransformedPageSummary&) = default;
};

// What is known of the project status member of the output.
enum class PageStatusState : std::uint8_t {
  kUnknown = 0,  // nothing yet
  kPending = 1,  // known (possibly as nothing) but not yet written
  kWritten = 2,  // a "project-status" member has been written
};

class SimpleJsonTransformer {
 public:
  // A live upstream stream starts with no status, `meta_handled` false and
  // kUnknown; a stored body with the status read from it, true and kPending.
  SimpleJsonTransformer(PageTransformContext context, std::optional<std::string> status,
                        std::optional<std::string> reason, bool meta_handled, PageStatusState status_state);

  // Read by a live stream after each chunk to decide when to start sending:
  // once files_started_early(), or once meta_handled() and status_state() is
  // not kUnknown.
  bool meta_handled() const { return meta_handled_; }
  PageStatusState status_state() const { return status_state_; }
  bool files_started_early() const { return files_started_early_; }

  // Consumes one chunk of any length and appends the rewritten bytes to `out`.
  // After a failure the transformer answers every later chunk with it.
  friend std::expected<void, PageStreamError> transform_simple_json_stream(SimpleJsonTransformer& t,
                                                                           std::string_view chunk, std::string& out);
  // Ends the page: the structural verdicts in the order mid-token, trailing
  // data, not a JSON object, then a missing "versions" on a 1.1+ page.
  friend std::expected<TransformedPageSummary, PageStreamError> finish_simple_json_stream(SimpleJsonTransformer&& t);

 private:
  enum class Mode : std::uint8_t { kPass, kMeta, kStatus, kFiles, kVersions };
  enum class Role : std::uint8_t { kPlain, kMemberName, kNameValue };

  std::expected<void, PageStreamError> scan(std::string_view chunk, std::string& out);
  std::expected<void, PageStreamError> pass_byte(unsigned char c, std::string& out);
  std::expected<void, PageStreamError> capture_byte(unsigned char c, std::string& out);
  void string_byte(unsigned char c, std::string* sink);
  void member_name_byte(unsigned char c);
  void member_name_put(unsigned char b);
  bool member_is(std::string_view name) const;

  std::expected<void, PageStreamError> handle_meta(std::string& out);
  std::expected<void, PageStreamError> handle_status(std::string& out);
  std::expected<void, PageStreamError> handle_versions(std::string& out);
  std::expected<void, PageStreamError> handle_file(std::string& out);
  void write_status_object(std::string& out) const;
  void emit_hosted_files(std::string& out);
  // Notes the version of a written file's name (none when the name has no
  // recognisable version) until "versions" has been written.
  void record_file_version(std::optional<std::string> version);

  PageTransformContext context_;
  std::optional<std::string> status_;
  std::optional<std::string> reason_;
  bool meta_handled_;
  PageStatusState status_state_;
  bool files_started_early_ = false;
  bool comma_ = false;
  bool versions_written_ = false;
  bool pep700_ = false;
  bool root_closed_ = false;
  bool trailing_ = false;
  bool root_has_member_ = false;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t file_entries_ = 0;

  // Structural scanner.
  std::uint32_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  Role role_ = Role::kPlain;
  std::size_t member_len_ = 0;  // decoded bytes of the last depth-1 member name
  unsigned char member_[14] = {};
  std::uint8_t member_escape_ = 0;  // 0 none, 1 after "\", 2 + n: n hex digits of \u read
  std::uint16_t member_unit_ = 0;
  bool after_name_colon_ = false;
  Mode mode_ = Mode::kPass;
  std::uint32_t capture_depth_ = 0;
  std::string capture_;
  bool have_name_ = false;
  std::string name_bytes_;

  std::set<std::string> versions_seen_;
  std::vector<UpstreamFileRecord> records_;
  StrictJsonChecker checker_;
  std::optional<PageStreamError> failure_;
};

std::expected<void, PageStreamError> transform_simple_json_stream(SimpleJsonTransformer& t, std::string_view chunk,
                                                                  std::string& out);
std::expected<TransformedPageSummary, PageStreamError> finish_simple_json_stream(SimpleJsonTransformer&& t);

}  // namespace didiz::pypi
