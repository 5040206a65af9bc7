#pragma once
// The node status service's view of the blob store: one boolean, true when the
// store answers its health probe (filesystem: the blob root exists and can be
// listed, checked on the blocking pool under one worker permit; S3: the
// bucket's location request succeeds).
//
// The cause of a failure is dropped here on purpose: the status endpoint shows
// health, and the error texts of the store reach the logs through the store's
// own operations.
//
// Thread-safety: the returned operation owns a copy of the handle and may
// outlive the request that started it.

#include <boost/asio/awaitable.hpp>

#include "storage/blob/storage.hpp"

namespace didiz::driver::status {

boost::asio::awaitable<bool> blob_health(storage::blob::BlobStorage blobs);

}  // namespace didiz::driver::status
