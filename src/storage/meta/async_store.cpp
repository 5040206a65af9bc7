#include "storage/meta/async_store.hpp"

namespace didiz::storage::meta {

MetaError AsyncMetaStore::join_failure(const core::async::JoinError& e) { return MetaError::transaction(e.message); }

}  // namespace didiz::storage::meta
