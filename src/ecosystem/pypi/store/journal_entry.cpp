#include "ecosystem/pypi/store/journal_entry.hpp"

#include "core/try.hpp"
#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/store/parsed_value.hpp"

namespace didiz::pypi {

namespace codec = core::codec;

namespace {
void optional_string(codec::JsonWriter& w, std::string_view key, std::optional<std::string_view> v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}
}  // namespace

std::string write_journal_entry(std::string_view action, std::string_view project,
                                std::optional<std::string_view> version, std::optional<std::string_view> filename,
                                std::optional<std::string_view> python, std::int64_t submitted_at_unix) {
  std::string out;
  codec::JsonWriter w(out);
  w.begin_object();
  w.key("pypi-op");
  w.string("journal-entry");
  w.key("serial");
  w.unsigned_integer(0);
  w.key("submitted_at_unix");
  w.signed_integer(submitted_at_unix);
  w.key("action");
  w.string(action);
  w.key("project");
  w.string(project);
  optional_string(w, "version", version);
  optional_string(w, "filename", filename);
  optional_string(w, "python", python);
  w.end_object();
  return out;
}

codec::DecodeResult<JournalEntry> read_journal_entry(const codec::Value& value) {
  // An array holding only the serial: the submission time is defaulted, so the
  // first position found missing is that of the action.
  if (value.kind() == codec::Value::Kind::kArray && value.as_array().size() == 1) {
    codec::DecodeError e;
    e.message = codec::msg::invalid_length(2, "struct JournalEntry with 7 elements");
    return std::unexpected(std::move(e));
  }
  return codec::read_value<JournalEntry>(last_of_repeated_keys(value));
}

codec::DecodeResult<std::optional<JournalEntry>> read_journal_record(std::string_view bytes, std::uint64_t serial) {
  auto value = DIDIZ_TRY(codec::read_json<codec::Value>(bytes));
  if (value.kind() != codec::Value::Kind::kObject || value.find("pypi-op") == nullptr) {
    return std::optional<JournalEntry>();
  }
  auto entry = DIDIZ_TRY(read_journal_entry(value));
  entry.serial = serial;
  return std::optional<JournalEntry>(std::move(entry));
}

std::optional<std::string> journal_entry_version(std::string_view filename, std::string_view stored_record) {
  auto value = codec::read_json<codec::Value>(stored_record);
  if (value && value->kind() == codec::Value::Kind::kObject) {
    // As a parsed object sees it: the last of repeated keys.
    const codec::Value* version = nullptr;
    for (const auto& [k, v] : value->as_object()) {
      if (k == "version") version = &v;
    }
    if (version != nullptr && version->kind() == codec::Value::Kind::kString) return version->as_string();
  }
  auto part = distribution_filename_version_part(filename);
  if (!part) return std::nullopt;
  return std::string(*part);
}

std::vector<std::string> file_action_journal_entry(bool journal, std::string_view action, std::string_view project,
                                                   std::string_view filename, std::string_view stored_record,
                                                   std::int64_t submitted_at_unix) {
  if (!journal) return {};
  auto version = journal_entry_version(filename, stored_record);
  std::optional<std::string_view> v;
  if (version) v = *version;
  return {write_journal_entry(action, project, v, filename, std::nullopt, submitted_at_unix)};
}

std::vector<std::string> file_action_journal_entry_by_name(bool journal, std::string_view action,
                                                           std::string_view project, std::string_view filename,
                                                           std::int64_t submitted_at_unix) {
  if (!journal) return {};
  return {write_journal_entry(action, project, distribution_filename_version_part(filename), filename, std::nullopt,
                              submitted_at_unix)};
}

}  // namespace didiz::pypi
