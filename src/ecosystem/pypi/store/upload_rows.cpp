#include "ecosystem/pypi/store/upload_rows.hpp"

#include <limits>

#include "core/codec/codec.hpp"
#include "core/codec/json_writer.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/catalog.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "ecosystem/pypi/store/parsed_value.hpp"
#include "ecosystem/pypi/store/summary_rows.hpp"

namespace didiz::pypi {

namespace codec = core::codec;
using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaStatus;

namespace {

const codec::Value* member(const codec::Value* object, std::string_view key) {
  if (object == nullptr || object->kind() != codec::Value::Kind::kObject) return nullptr;
  return object->find(key);
}

std::optional<std::string> string_member(const codec::Value* object, std::string_view key) {
  const codec::Value* v = member(object, key);
  if (v == nullptr || v->kind() != codec::Value::Kind::kString) return std::nullopt;
  return v->as_string();
}

constexpr std::int64_t kCounterMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kCounterMax - b) return kCounterMax;
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// The upload row's derived rows, after the release import part succeeded.
MetaStatus write_upload_row(DriverTransaction& txn, std::string_view index, std::string_view project,
                            std::string_view filename, std::string_view record, std::string_view key,
                            const std::optional<std::string>& previous) {
  if (previous) {
    if (auto fields = read_upload_order_fields(project, filename, *previous)) {
      DIDIZ_TRY_VOID(txn.remove(summary_order_key(index, *fields, filename)));
    }
  }
  const bool new_live = upload_value_is_live(record);
  const bool old_live = previous && upload_value_is_live(*previous);
  const bool added = DIDIZ_TRY(txn.put(key, record));
  if (added) DIDIZ_TRY_VOID(adjust_summary_counts(txn, false, index, 0, 1));

  const std::string counters_key = project_counters_key(index, project);
  ProjectCounters counters;
  if (auto stored = DIDIZ_TRY(txn.get(counters_key))) counters = DIDIZ_TRY(decode_project_counters(counters_key, *stored));
  std::int64_t serving = saturating_add(counters.serving, static_cast<std::int64_t>(new_live) - old_live);
  const std::int64_t total = saturating_add(counters.total, previous ? 0 : 1);
  if (total <= 0) {
    DIDIZ_TRY_VOID(txn.remove(counters_key));
    DIDIZ_TRY_VOID(delete_project_row(txn, false, index, project));
  } else {
    if (serving < 0) serving = 0;
    DIDIZ_TRY_VOID(txn.put(counters_key, encode_project_counters({serving, total})));
  }

  if (auto fields = read_upload_order_fields(project, filename, record)) {
    DIDIZ_TRY_VOID(txn.put(summary_order_key(index, *fields, filename), encode_upload_order_record(*fields)));
  }
  return {};
}

}  // namespace

std::optional<UploadOrderFields> read_upload_order_fields(std::string_view project, std::string_view file_part,
                                                          std::string_view value) {
  auto parsed = codec::read_json<codec::Value>(value);
  if (!parsed) return std::nullopt;
  const codec::Value doc = last_of_repeated_keys(*parsed);
  const codec::Value* file = member(&doc, "file");
  UploadOrderFields fields;
  fields.project = std::string(project);
  fields.file_name = string_member(file, "filename").value_or(std::string(file_part));
  fields.version = string_member(&doc, "version").value_or("");
  fields.upload_time = string_member(file, "upload-time");
  if (const codec::Value* size = member(file, "size")) {
    if (size->kind() == codec::Value::Kind::kUnsigned) fields.size = size->as_unsigned();
    if (size->kind() == codec::Value::Kind::kSigned && size->as_signed() >= 0) {
      fields.size = static_cast<std::uint64_t>(size->as_signed());
    }
  }
  return fields;
}

std::string summary_order_key(std::string_view index, const UploadOrderFields& fields, std::string_view file_part) {
  std::string key = summary_order_prefix(index);
  key.append(summary_order_time_component(fields.upload_time));
  key.push_back('/');
  key.append(fields.file_name).push_back('\0');
  key.append(fields.project).push_back('\0');
  key.append(file_part);
  return key;
}

std::string encode_upload_order_record(const UploadOrderFields& fields) {
  return encode_recent_record(
      RecentRecord{fields.project, fields.file_name, fields.version, fields.upload_time, fields.size});
}

bool upload_value_is_live(std::string_view value) {
  auto parsed = codec::read_json<codec::Value>(value);
  if (!parsed || parsed->kind() != codec::Value::Kind::kObject) return true;
  const codec::Value doc = last_of_repeated_keys(*parsed);
  const codec::Value* trashed = doc.find("trashed");
  return trashed == nullptr || trashed->is_null();
}

namespace {

std::expected<void, ReleaseImportFailure> record_upload_row(DriverTransaction& txn, std::string_view index,
                                                            std::string_view project, std::string_view filename,
                                                            std::string_view record, bool check) {
  const std::string key = upload_row_key(index, project, filename);
  auto previous = txn.get(key);
  if (!previous) return std::unexpected(ReleaseImportFailure(std::move(previous.error())));
  DIDIZ_TRY_VOID(sync_release_imports_for_upload_row(txn, index, project, *previous, record, check));
  auto written = write_upload_row(txn, index, project, filename, record, key, *previous);
  if (!written) return std::unexpected(ReleaseImportFailure(std::move(written.error())));
  return {};
}

}  // namespace

std::expected<void, ReleaseImportFailure> record_upload(DriverTransaction& txn, std::string_view index,
                                                        std::string_view project, std::string_view filename,
                                                        std::string_view record) {
  return record_upload_row(txn, index, project, filename, record, true);
}

std::expected<void, ReleaseImportFailure> record_upload_unchecked(DriverTransaction& txn, std::string_view index,
                                                                  std::string_view project, std::string_view filename,
                                                                  std::string_view record) {
  return record_upload_row(txn, index, project, filename, record, false);
}

}  // namespace didiz::pypi
