#pragma once
// The write_ledger_reap job: keeps the metadata store's write ledger bounded.
//
// A run works in sweeps. Each sweep reads the clock once and runs the three
// bounded store steps, each its own write transaction touching at most
// `batch` rows: expire pending intents refused repeatedly and unchanged for an
// hour, reap admitted and expired intents an hour after their last change,
// and reap operation outcomes past their expiry. Sweeps repeat until one
// changes nothing; then one quota repair releases at most `batch` reservations
// abandoned for more than an hour. Steps that committed stay committed when a
// later one fails.
//
// All of it is blocking work: the sweeps run as one task on the host's
// blocking pool, never on an I/O thread. The cancellation flag is read at the
// start of every sweep (never between a sweep's steps or during the quota
// repair); a cancelled run answers Cancelled with the rows changed so far.
// Failures answer code "storage" with the store's or the quota error's text.
//
// Thread-safety: immutable; share freely.

#include <cstdint>
#include <functional>
#include <string_view>

#include "driver/jobs/job.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver {

inline constexpr std::string_view kWriteLedgerReapKind = "write_ledger_reap";
// The batch the node's timer submits the job with.
inline constexpr std::uint64_t kScheduledWriteLedgerReapBatch = 128;
// The age of every reap rule and of the quota cutoff.
inline constexpr std::int64_t kWriteLedgerGraceSecs = 3'600;

// The run's body on the calling thread (blocking): `now` is read once per
// sweep and once for the quota cutoff; `cancelled` at the start of each sweep.
jobs::JobResult reap_write_ledger(const storage::meta::MetaStore& store, std::uint64_t batch,
                                  const std::function<std::int64_t()>& now, const std::function<bool()>& cancelled);

class WriteLedgerReapJob final : public jobs::Job {
 public:
  explicit WriteLedgerReapJob(std::uint64_t batch = kScheduledWriteLedgerReapBatch) : batch_(batch) {}
  std::string_view kind() const override { return kWriteLedgerReapKind; }
  std::string_view scope() const override { return {}; }
  jobs::JobDefinition definition() const override;
  boost::asio::awaitable<jobs::JobResult> run(jobs::JobContext context) const override;

 private:
  std::uint64_t batch_;
};

}  // namespace didiz::driver
