#include "ecosystem/pypi/store/pypi_commit.hpp"

#include <optional>

#include "core/codec/json_writer.hpp"
#include "core/try.hpp"

namespace didiz::pypi {

using storage::meta::DriverJournal;
using storage::meta::DriverTransaction;
using storage::meta::MetaError;

std::string pypi_cache_record(std::string_view operation) {
  std::string out;
  core::codec::JsonWriter w(out);
  w.begin_object();
  w.key("pypi-cache");
  w.string(operation);
  w.end_object();
  return out;
}

storage::meta::MetaStatus commit_pypi_rows(const storage::meta::MetaStore& store, bool durable,
                                           std::string_view operation,
                                           const std::function<storage::meta::MetaStatus(DriverTransaction&)>& work) {
  std::optional<MetaError> failure;
  auto ran = DIDIZ_TRY(storage::meta::DriverCommit::run(
      store, {.durable = durable}, [&](DriverTransaction& txn) -> std::optional<DriverJournal> {
        if (auto done = work(txn); !done) {
          failure.emplace(std::move(done.error()));
          return std::nullopt;
        }
        std::vector<std::string> records;
        if (txn.has_journaled_changes()) records.push_back(pypi_cache_record(operation));
        return DriverJournal(std::move(records));
      }));
  if (!ran) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace didiz::pypi
