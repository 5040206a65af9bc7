#pragma once
// The replica incarnation counter: each process start on a data directory gets a
// number above the previous one and not below the given floor (normally the
// clock in Unix seconds), so peers tell a restarted process from the old one even
// when the clock was set back.
//
// Thread-safety: one write transaction per call; the store serialises writers.

#include <cstdint>

#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

MetaResult<std::uint64_t> allocate_replica_incarnation(const MetaStore& store, std::uint64_t floor);

}  // namespace didiz::storage::meta::content
