#include "ecosystem/pypi/store/overrides.hpp"

#include "core/invariant.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "storage/meta/driver_record_text.hpp"

namespace didiz::pypi {

namespace codec = core::codec;
using storage::meta::MetaError;
using storage::meta::MetaResult;

std::string FileOverride::encode() const { return codec::write_json(*this); }

std::string file_override_key(std::string_view index, std::string_view project, std::string_view filename) {
  return pypi_row_key(kOverrideRowKind, {index, project, filename});
}

std::string file_override_prefix(std::string_view index, std::string_view project) {
  return pypi_row_prefix(kOverrideRowKind, {index, project});
}

MetaResult<FileOverride> decode_file_override(std::string_view key, std::string_view text) {
  auto strict = codec::read_json<FileOverride>(text);
  if (strict) return std::move(*strict);
  // The known names are those the writer emits.
  auto known = codec::read_json<codec::Value>(FileOverride{}.encode());
  if (!known || known->kind() != codec::Value::Kind::kObject)
    core::invariant_failed("an encoded override is a JSON object");
  auto stored = codec::read_json<codec::Value>(text);
  if (stored && stored->kind() == codec::Value::Kind::kObject) {
    const std::string* unknown = nullptr;
    for (const auto& [name, value] : stored->as_object()) {
      if (known->find(name) != nullptr) continue;
      if (unknown == nullptr || name < *unknown) unknown = &name;
    }
    if (unknown != nullptr) return std::unexpected(MetaError::driver_record_schema(key, *unknown));
  }
  return std::unexpected(MetaError::driver_record_malformed(key, strict.error().display()));
}

MetaResult<std::optional<std::string>> apply_file_override_action(storage::meta::DriverTransaction& txn,
                                                                  std::string_view key,
                                                                  const FileOverrideAction& action) {
  auto row = DIDIZ_TRY(txn.get(key));
  FileOverride current;
  if (row) {
    auto text = DIDIZ_TRY(storage::meta::decode_driver_record_text(key, *row));
    current = DIDIZ_TRY(decode_file_override(key, text));
  }
  std::string label;
  if (const auto* hide = std::get_if<SetHidden>(&action)) {
    if (hide->hidden == current.hidden) return std::optional<std::string>();
    current.hidden = hide->hidden;
    label = hide->hidden ? "hide" : "restore";
  } else {
    const auto& yank = std::get<SetYanked>(action);
    if (yank.yanked == current.yanked) return std::optional<std::string>();
    current.yanked = yank.yanked;
    label = yank.yanked.is_yanked() ? "yank" : "unyank";
  }
  if (current.is_default()) {
    DIDIZ_TRY_VOID(txn.remove(key));
  } else {
    DIDIZ_TRY_VOID(txn.put(key, current.encode()));
  }
  return std::optional<std::string>(std::move(label));
}

}  // namespace didiz::pypi
