#include "driver/status/blob_health.hpp"

namespace didiz::driver::status {

boost::asio::awaitable<bool> blob_health(storage::blob::BlobStorage blobs) {
  auto probed = co_await blobs.health();
  co_return probed.has_value();
}

}  // namespace didiz::driver::status
