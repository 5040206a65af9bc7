#pragma once
// The trash listing's view of a Python repository: every upload row that
// carries trash information, with its deletion time, actor and reason.
//
// The plug-in (PypiTrashInventory) carries no state. Each repository is read
// in its own read transaction; one corrupt upload record fails the whole call.
//
// Blocking; runs on the trash service's blocking worker.

#include <string>
#include <vector>

#include "driver/trash/trash_service.hpp"
#include "ecosystem/pypi/store/store_error.hpp"
#include "index/ecosystem_services.hpp"

namespace didiz::pypi {

// The trashed uploads of `repositories`, grouped in input order, by key within
// each. Failures: "corrupt upload record {project/rest}: {why}" or the store's
// text.
PypiStoreResult<std::vector<driver::trash::TrashRecord>> list_trash(const storage::meta::MetaStore& store,
                                                                     const std::vector<std::string>& repositories);

class PypiTrashInventory final : public index::EcosystemService, public driver::trash::TrashScanner {
 public:
  driver::DriverResult<std::vector<driver::trash::TrashRecord>> scan(
      const storage::meta::MetaStore& store, const std::vector<std::string>& repositories) const override;
};

}  // namespace didiz::pypi
