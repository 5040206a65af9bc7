#pragma once
// The metadata side of a node for the placement repair tests: a store with its
// asynchronous face over a blocking pool, and helpers that write and read
// placement rows directly.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>

#include "core/async/blocking_pool.hpp"
#include "storage/meta/async_store.hpp"
#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::repair::test_support {

struct RepairStores {
  storage::meta::test_support::TempDir dir;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 4});
  storage::meta::MetaStore store = *storage::meta::MetaStore::open(dir.db());
  storage::meta::AsyncMetaStore meta{store, *pool};

  void place(std::string_view key, storage::meta::content::ArtifactSource source,
             storage::meta::content::ArtifactAvailability availability) const {
    auto txn = store.begin_write();
    auto table = (*txn->open_table(storage::meta::tables::kArtifactPlacement)).value();
    ASSERT_TRUE(table.insert(key, storage::meta::content::ArtifactPlacement{source, availability}.to_json()));
    ASSERT_TRUE(txn->commit());
  }
  std::optional<storage::meta::content::ArtifactPlacement> placement(std::string_view digest) const {
    return *storage::meta::content::read_artifact_placement(store, digest);
  }
};

}  // namespace didiz::driver::repair::test_support
