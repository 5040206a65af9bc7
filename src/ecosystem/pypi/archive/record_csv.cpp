#include "ecosystem/pypi/archive/record_csv.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace didiz::pypi {
namespace {

// Length of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto cp = core::text::decode_utf8(bytes.substr(at));
    if (!cp) break;
    at += cp->length;
  }
  return at;
}

}  // namespace

core::Status read_record_csv(std::string_view data, const std::function<bool(std::vector<std::string>&)>& row) {
  std::size_t pos = 0;
  if (data.starts_with("\xEF\xBB\xBF")) pos = 3;
  std::uint64_t line = 1;
  std::uint64_t record_index = 0;
  std::size_t width = 0;
  bool have_width = false;

  auto at_terminator = [&](std::size_t p) { return p < data.size() && (data[p] == '\r' || data[p] == '\n'); };
  // Consumes one terminator (CRLF counts as one) and counts the line.
  auto consume_terminator = [&] {
    if (data[pos] == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n') ++pos;
    ++pos;
    ++line;
  };

  while (pos < data.size()) {
    if (at_terminator(pos)) {  // an empty line is no record
      consume_terminator();
      continue;
    }
    const std::uint64_t start_line = line;
    const std::size_t start_byte = pos;
    std::vector<std::string> fields;
    std::string field;
    bool record_done = false;
    while (!record_done) {
      // One field: quoted or not; after a closing quote the field continues
      // unquoted, as lenient readers do.
      if (pos < data.size() && data[pos] == '"') {
        ++pos;
        for (;;) {
          if (pos >= data.size()) break;
          const char c = data[pos];
          if (c == '"') {
            if (pos + 1 < data.size() && data[pos + 1] == '"') {
              field.push_back('"');
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          if (c == '\n' || (c == '\r' && !(pos + 1 < data.size() && data[pos + 1] == '\n'))) ++line;
          field.push_back(c);
          ++pos;
        }
      }
      while (pos < data.size() && data[pos] != ',' && !at_terminator(pos)) field.push_back(data[pos++]);
      fields.push_back(std::move(field));
      field.clear();
      if (pos < data.size() && data[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < data.size()) consume_terminator();
      record_done = true;
    }

    if (!have_width) {
      width = fields.size();
      have_width = true;
    } else if (fields.size() != width) {
      return std::unexpected(core::Error(fmt::format(
          "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
          record_index, start_line, start_byte, fields.size(), width)));
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (!core::text::is_valid_utf8(fields[f])) {
        return std::unexpected(core::Error(fmt::format(
            "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} near byte index {}",
            record_index, start_line, f, start_byte, f, valid_utf8_prefix(fields[f]))));
      }
    }
    ++record_index;
    if (!row(fields)) return {};
  }
  return {};
}

}  // namespace didiz::pypi
