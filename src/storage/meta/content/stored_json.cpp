#include "storage/meta/content/stored_json.hpp"

#include <algorithm>

#include "core/text/digest.hpp"
#include "core/try.hpp"

namespace didiz::storage::meta::content {

core::Result<Sha256Hex> parse_sha256_hex(std::string_view text) {
  auto checked = core::text::validate_sha256_hex(text);
  if (!checked) return std::unexpected(core::Error(std::string(core::text::kDigestFormMessage)));
  return Sha256Hex{std::move(*checked)};
}

std::string format_sha256_hex(const Sha256Hex& hex) { return hex.text; }

MetaResult<bool> table_exists(Transaction& txn, std::string_view table) {
  auto names = DIDIZ_TRY(txn.list_tables());
  return std::find(names.begin(), names.end(), table) != names.end();
}

}  // namespace didiz::storage::meta::content
