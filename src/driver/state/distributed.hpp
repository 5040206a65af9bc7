#pragma once
// What the distributed layer installs into the serving core when it runs: the
// ownership service's read of one repository authority, the recorder of
// verified home placements with its failure counter, and the channel on which
// the derived-view frontier is published. A stand-alone node has none of it.
//
// Thread-safety: the context is immutable once installed; the recorder, the
// reader and the channel synchronise themselves.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/watch.hpp"
#include "core/error.hpp"

namespace didiz::driver::state {

// The ownership service's view of repository authorities.
class AuthorityEpochReader {
 public:
  virtual ~AuthorityEpochReader() = default;
  // The authority's current epoch in the replicated state; 0 when it holds no
  // authority of that key.
  virtual boost::asio::awaitable<std::uint64_t> authority_epoch(std::string authority) const = 0;
};

// Records a blob's placement in this data centre as verified. The two values
// belong to the distributed layer and are passed through unchanged.
class HomePlacementRecorder {
 public:
  virtual ~HomePlacementRecorder() = default;
  // Blocks on the metadata store: not for I/O threads.
  virtual core::Status record(std::string_view digest, std::uint64_t first, std::uint64_t second) const = 0;
};

struct DistributedContext {
  std::shared_ptr<const AuthorityEpochReader> ownership;              // null: no ownership service
  std::shared_ptr<const HomePlacementRecorder> home_placement_recorder;  // null: unavailable
  std::shared_ptr<std::atomic<std::uint64_t>> home_placement_failures =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Latest-value channel of the derived-view frontier; null: not published.
  std::shared_ptr<core::async::watch::Sender<std::uint64_t>> view_frontier_channel;
};

// The three lines of the home placement failure counter in the metrics text.
std::string home_placement_failures_metric(std::uint64_t failures);

}  // namespace didiz::driver::state
