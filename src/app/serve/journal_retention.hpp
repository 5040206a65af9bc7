#pragma once
// Journal retention: the background task of a writable node that keeps the
// metadata store's mutation journal bounded. Each run publishes a checkpoint
// (which advances the retention floor) and then prunes the journal below the
// floor; runs repeat 60 s after each one ended, the first at once.
//
// A run: publication with an empty size map; when the store answers that it
// needs blob sizes, each named digest is checked (64 lowercase hex
// characters, else "checkpoint scanner returned invalid sha256 <text>"),
// looked up in the blob store ("checkpoint blob <digest> is missing" when
// absent) and recorded, and publication is tried again with the grown map,
// without limit. After a successful publication the journal is pruned in
// steps of at most 256 entries, each its own write transaction, yielding
// between steps, until a step deletes fewer than 256. A failed run logs
// "journal retention failed" at ERROR with the outermost message and the
// task waits for the next run. Cancellation is seen only between steps:
// before each size lookup, before each prune step and in the wait; a step
// that has started is awaited to its end.
//
// The store and blob operations come in JournalRetentionOps so tests can
// drive them; journal_retention_ops() binds them to a store and blob store.
//
// Thread-safety: one coroutine; the operations run their blocking work on
// the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/blocking_pool.hpp"
#include "core/async/cancellation_token.hpp"
#include "core/error.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/checkpoint_publish.hpp"
#include "storage/meta/store.hpp"

namespace didiz::app::serve {

inline constexpr std::chrono::seconds kJournalRetentionPeriod{60};
inline constexpr std::size_t kJournalPruneStep = 256;

// What one publication attempt answered.
struct PublishOutcome {
  // Set when the store needs the sizes of these blobs before it can publish.
  std::optional<std::vector<std::string>> missing_sizes;
};

struct JournalRetentionOps {
  std::function<boost::asio::awaitable<core::Result<PublishOutcome>>(std::map<std::string, std::uint64_t> sizes)>
      publish;
  // The stored blob's size; none when no blob is stored under the digest.
  std::function<boost::asio::awaitable<core::Result<std::optional<std::uint64_t>>>(std::string digest)> blob_size;
  // Prunes up to kJournalPruneStep entries; answers how many.
  std::function<boost::asio::awaitable<core::Result<std::size_t>>()> prune;
};

// One run; success also when it ended early on cancellation.
boost::asio::awaitable<core::Status> journal_retention_run(const JournalRetentionOps& ops,
                                                           const core::async::CancellationToken& token);

// The task: runs until `token` is cancelled.
boost::asio::awaitable<void> run_journal_retention(JournalRetentionOps ops, core::async::CancellationToken token,
                                                   std::chrono::milliseconds period = kJournalRetentionPeriod);

// The operations over the node's store and blobs; `scanner` names the blob
// digests the published contents reference.
JournalRetentionOps journal_retention_ops(storage::meta::MetaStore store, storage::blob::BlobStorage blobs,
                                          storage::meta::CheckpointIdentity identity,
                                          storage::meta::CheckpointScanner scanner,
                                          std::shared_ptr<core::async::BlockingPool> pool);

}  // namespace didiz::app::serve
