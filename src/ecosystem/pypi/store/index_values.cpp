#include "ecosystem/pypi/store/index_values.hpp"

#include <charconv>
#include <expected>
#include <type_traits>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/text/rfc3339.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/store_error.hpp"
#include "storage/meta/driver_record_text.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaResult;

namespace {

// Lines split left to right, the last part keeping any further line feeds.
struct Lines {
  std::string_view parts[4];
  std::size_t count = 0;
};
Lines split_lines(std::string_view text, std::size_t max_parts) {
  Lines lines;
  while (lines.count + 1 < max_parts) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    lines.parts[lines.count++] = text.substr(0, nl);
    text.remove_prefix(nl + 1);
  }
  lines.parts[lines.count++] = text;
  return lines;
}

// A decimal with an optional leading sign ("-" only when signed); a failure's
// message is the cause text a stored row's error shows.
template <class T>
PypiStoreResult<T> parse_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(PypiStoreError{"cannot parse integer from empty string"});
  std::string_view digits = text;
  if (digits.front() == '+' || (std::is_signed_v<T> && digits.front() == '-')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) return std::unexpected(PypiStoreError{"invalid digit found in string"});
  // from_chars takes the minus sign itself but not a plus.
  std::string_view parsed = text.front() == '+' ? digits : text;
  T value{};
  auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(PypiStoreError{text.front() == '-' ? "number too small to fit in target type"
                                                              : "number too large to fit in target type"});
  }
  if (ec != std::errc() || end != parsed.data() + parsed.size()) {
    return std::unexpected(PypiStoreError{"invalid digit found in string"});
  }
  return value;
}

template <class T>
MetaResult<T> read_field(std::string_view key, std::string_view field, std::string_view text) {
  auto value = parse_decimal<T>(text);
  if (!value) return std::unexpected(MetaError::driver_record_integer(key, field, std::move(value.error().message)));
  return *value;
}

// Two decimal counters split at the first line feed; a missing line feed
// names the second field.
template <class T>
MetaResult<std::pair<T, T>> decode_counter_pair(std::string_view key, std::string_view value,
                                                std::string_view first, std::string_view second) {
  auto text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, value));
  Lines lines = split_lines(text, 2);
  if (lines.count < 2) return std::unexpected(MetaError::driver_record_missing(key, second));
  T a = DIDIZ_TRY(read_field<T>(key, first, lines.parts[0]));
  T b = DIDIZ_TRY(read_field<T>(key, second, lines.parts[1]));
  return std::pair<T, T>{a, b};
}

}  // namespace

std::string encode_file_url_record(std::string_view url, std::string_view source, std::optional<std::uint64_t> size,
                                   std::optional<std::string_view> upstream) {
  std::string out;
  out.reserve(url.size() + source.size() + 24 + (upstream ? upstream->size() : 0));
  out.append(url).push_back('\n');
  out.append(source);
  if (size || upstream) {
    out.push_back('\n');
    if (size) out.append(std::to_string(*size));
  }
  if (upstream) {
    out.push_back('\n');
    out.append(*upstream);
  }
  return out;
}

MetaResult<FileUrlRecord> decode_file_url_record(std::string_view key, std::string_view value) {
  auto text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, value));
  Lines lines = split_lines(text, 4);
  if (lines.count < 2) return std::unexpected(MetaError::driver_record_missing(key, "source"));
  FileUrlRecord record{std::string(lines.parts[0]), std::string(lines.parts[1]), std::nullopt, std::nullopt};
  if (lines.count >= 3 && !lines.parts[2].empty()) {
    record.size = DIDIZ_TRY(read_field<std::uint64_t>(key, "size", lines.parts[2]));
  }
  if (lines.count == 4 && !lines.parts[3].empty()) record.upstream = std::string(lines.parts[3]);
  return record;
}

std::string encode_publication_record(std::optional<std::string_view> upstream, std::string_view metadata_sha256,
                                      std::string_view source, std::optional<std::string_view> origin) {
  if (!upstream) return {};
  return fmt::format("{}\n{}\n{}\n{}", *upstream, metadata_sha256, source, origin.value_or(""));
}

MetaResult<std::optional<PublicationRecord>> decode_publication_record(std::string_view key, std::string_view value) {
  auto text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, value));
  if (text.empty()) return std::optional<PublicationRecord>();
  Lines lines = split_lines(text, 4);
  static constexpr std::string_view kFields[] = {"upstream", "metadata_sha256", "source"};
  if (lines.count < 3) return std::unexpected(MetaError::driver_record_missing(key, kFields[lines.count]));
  return std::optional<PublicationRecord>(
      PublicationRecord{std::string(lines.parts[0]), std::string(lines.parts[1]), std::string(lines.parts[2])});
}

std::string SummaryCounts::display() const { return fmt::format("{} projects and {} uploads", projects, uploads); }

std::string encode_summary_count(const SummaryCounts& counts) {
  return fmt::format("{}\n{}", counts.projects, counts.uploads);
}

MetaResult<SummaryCounts> decode_summary_count(std::string_view key, std::string_view value) {
  auto [projects, uploads] = DIDIZ_TRY(decode_counter_pair<std::uint64_t>(key, value, "projects", "uploads"));
  return SummaryCounts{projects, uploads};
}

std::string encode_project_counters(const ProjectCounters& counters) {
  return fmt::format("{}\n{}", counters.serving, counters.total);
}

MetaResult<ProjectCounters> decode_project_counters(std::string_view key, std::string_view value) {
  auto [serving, total] = DIDIZ_TRY(decode_counter_pair<std::int64_t>(key, value, "serving", "total"));
  return ProjectCounters{serving, total};
}

std::string summary_order_time_component(std::optional<std::string_view> written_at) {
  std::optional<core::text::Rfc3339Time> time;
  if (written_at) time = core::text::parse_rfc3339(*written_at);
  if (!time) return "1" + std::string(20, '0');
  const auto flipped = static_cast<std::uint64_t>(time->unix_seconds ^ std::numeric_limits<std::int64_t>::max());
  return fmt::format("0{:020}", flipped);
}

}  // namespace didiz::pypi
