#pragma once
// Run guards: a cluster-singleton run holds its lease in the ownership state
// for as long as it runs (renewed every 10 s beside the job) and proves at the
// end that it still held it; a repository-bound run records the authority's
// epoch at its start and checks at the end that no newer epoch superseded it.
// A successful result that cannot be proven becomes a failure.
//
// A RunGuard is an RAII object: destroying it stops its renewal task, so a run
// torn down mid-way leaves no task renewing a lease behind.
//
// Thread-safety: one guard belongs to one run task; the renewal task talks to
// it only through the shared LeaseWatch (atomics) and the run token.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/async/cancellation_token.hpp"
#include "core/async/join_handle.hpp"
#include "driver/jobs/job.hpp"
#include "driver/jobs/ownership.hpp"

namespace didiz::driver::jobs {

inline constexpr std::string_view kLeaseNotHeldCode = "lease_not_held";
inline constexpr std::string_view kLeaseFencedCode = "lease_fenced";
inline constexpr std::string_view kLeaseUnprovenCode = "lease_unproven";
inline constexpr std::string_view kAuthorityFencedCode = "authority_fenced";
inline constexpr std::string_view kLeaseFencedText = "ownership of this cluster-singleton run moved to another holder";
inline constexpr std::string_view kLeaseUnprovenText =
    "this cluster-singleton grant lapsed before consensus could confirm the run held it";
inline constexpr std::string_view kAuthorityFencedText = "a newer authority epoch superseded this run";

struct LeaseWatch {
  std::atomic<std::int64_t> expires_at_unix{0};
  std::atomic<bool> lost{false};
};

// "node-<pid>-<uuid>", made once per process.
const std::string& lease_holder_identity();

class RunGuard {
 public:
  RunGuard() = default;  // none
  RunGuard(RunGuard&&) noexcept = default;
  RunGuard& operator=(RunGuard&&) noexcept = default;
  ~RunGuard();

  // The fence handed to the job: the authority epoch, the lease generation, or 0.
  std::uint64_t fence() const;

  // Sets up the guard of `job` (the singleton lease, else the authority
  // epoch, else none). Answers the guard, or the lease_not_held failure when
  // the lease could not be acquired (the job must not run).
  static boost::asio::awaitable<std::expected<RunGuard, JobFailure>> set_up(const Job& job,
                                                                             std::shared_ptr<OwnershipService> ownership,
                                                                             core::async::CancellationToken run_token);
  // Proves the guard after the job ended (`outcome_ok`: the job answered an
  // outcome, not a failure). Answers the failure that replaces the outcome,
  // or none when proven. `now_unix` reads the clock for the release check.
  boost::asio::awaitable<std::optional<JobFailure>> prove(bool outcome_ok, std::function<std::int64_t()> now_unix);

 private:
  struct Authority {
    std::string authority;
    std::uint64_t epoch = 0;
  };
  struct Singleton {
    SingletonLease lease;
    std::shared_ptr<LeaseWatch> watch;
    std::optional<core::async::JoinHandle<void>> renewal;
  };
  std::shared_ptr<OwnershipService> ownership_;
  std::variant<std::monostate, Authority, Singleton> kind_;
};

}  // namespace didiz::driver::jobs
