#include "driver/jobs/run_guard.hpp"
// g++ 12 misreads the coroutine frame deallocation of awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "core/text/ids.hpp"
#include "log/log.hpp"

namespace didiz::driver::jobs {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSchedulerTarget = "didiz_driver::jobs::scheduler";
constexpr std::chrono::seconds kRenewEvery{10};
constexpr std::int64_t kReleaseMarginSeconds = 5;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// Renews `lease` every 10 s (the first renewal at once) until the run token is
// cancelled or the lease is lost; errors are logged and retried at the next tick.
asio::awaitable<void> renew_singleton_lease(std::shared_ptr<OwnershipService> ownership, SingletonLease lease,
                                            std::shared_ptr<LeaseWatch> watch,
                                            core::async::CancellationToken run_token) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    auto stop = run_token.cancelled();
    auto woke = co_await (std::move(stop) || timer.async_wait(asio::use_awaitable));
    if (woke.index() == 0) co_return;
    next += kRenewEvery;  // missed ticks fire at once afterwards
    auto renewing = ownership->renew_singleton(lease);
    auto renewed = co_await std::move(renewing);
    if (!renewed) {
      DIDIZ_WARN(kSchedulerTarget, "renewing the cluster-singleton lease failed", {"job", lease.name},
                 {"error", renewed.error().message()});
      continue;
    }
    if (auto* r = std::get_if<LeaseRenewed>(&*renewed)) {
      watch->expires_at_unix.store(r->expires_at_unix, std::memory_order_release);
      continue;
    }
    watch->lost.store(true, std::memory_order_release);
    run_token.cancel();
    co_return;
  }
}

}  // namespace

const std::string& lease_holder_identity() {
  static const std::string holder =
      fmt::format("node-{}-{}", static_cast<long long>(::getpid()), core::text::Uuid::new_v4().to_string());
  return holder;
}

RunGuard::~RunGuard() {
  if (auto* s = std::get_if<Singleton>(&kind_); s && s->renewal) s->renewal->abort();
}

std::uint64_t RunGuard::fence() const {
  if (const auto* a = std::get_if<Authority>(&kind_)) return a->epoch;
  if (const auto* s = std::get_if<Singleton>(&kind_)) return s->lease.generation;
  return 0;
}

asio::awaitable<std::expected<RunGuard, JobFailure>> RunGuard::set_up(const Job& job,
                                                                      std::shared_ptr<OwnershipService> ownership,
                                                                      core::async::CancellationToken run_token) {
  RunGuard guard;
  if (auto name = job.singleton()) {
    if (!ownership) co_return guard;  // no distributed layer: unguarded
    // Calls are bound to named locals: g++ 12 destroys temporaries made inside
    // a co_await expression twice.
    auto acquiring = ownership->acquire_singleton(*name, lease_holder_identity());
    auto acquired = co_await std::move(acquiring);
    if (!acquired)
      co_return std::unexpected(JobFailure{std::nullopt, acquired.error().message(), kLeaseNotHeldCode});
    if (auto* held = std::get_if<LeaseHeld>(&*acquired)) {
      co_return std::unexpected(JobFailure{
          std::nullopt, fmt::format("{} holds the {} cluster-singleton lease", held->holder, *name), kLeaseNotHeldCode});
    }
    Singleton s{std::get<SingletonLease>(std::move(*acquired)), std::make_shared<LeaseWatch>(), std::nullopt};
    s.watch->expires_at_unix.store(s.lease.expires_at_unix, std::memory_order_release);
    auto executor = asio::make_strand(co_await asio::this_coro::executor);
    s.renewal = core::async::spawn(executor, renew_singleton_lease(ownership, s.lease, s.watch, run_token));
    guard.ownership_ = std::move(ownership);
    guard.kind_ = std::move(s);
    co_return guard;
  }
  if (auto repository = job.repository()) {
    std::uint64_t epoch = 0;
    if (ownership) {
      auto reading = ownership->read_authority(*repository);
      epoch = (co_await std::move(reading)).value_or(0);
    }
    guard.ownership_ = std::move(ownership);
    guard.kind_ = Authority{std::move(*repository), epoch};
  }
  co_return guard;
}

asio::awaitable<std::optional<JobFailure>> RunGuard::prove(bool outcome_ok, std::function<std::int64_t()> now_unix) {
  if (auto* s = std::get_if<Singleton>(&kind_)) {
    if (s->renewal) {
      s->renewal->abort();
      s->renewal.reset();
    }
    std::optional<JobFailure> failure;
    if (s->watch->lost.load(std::memory_order_acquire)) {
      failure = JobFailure{std::nullopt, std::string(kLeaseFencedText), kLeaseFencedCode};
    } else {
      auto releasing = ownership_->release_singleton(s->lease);
      auto released = co_await std::move(releasing);
      if (!released) {
        DIDIZ_WARN(kSchedulerTarget, "releasing the cluster-singleton lease failed", {"job", s->lease.name},
                   {"error", released.error().message()});
        const std::int64_t expires = s->watch->expires_at_unix.load(std::memory_order_acquire);
        if (expires <= saturating_add(now_unix(), kReleaseMarginSeconds))
          failure = JobFailure{std::nullopt, std::string(kLeaseUnprovenText), kLeaseUnprovenCode};
      } else if (*released) {
        failure = JobFailure{std::nullopt, std::string(kLeaseFencedText), kLeaseFencedCode};
      }
    }
    co_return outcome_ok ? failure : std::nullopt;
  }
  if (auto* a = std::get_if<Authority>(&kind_)) {
    if (!outcome_ok || a->epoch == 0 || !ownership_) co_return std::nullopt;
    auto checking = ownership_->authority_epoch_current(a->authority, a->epoch);
    if (!co_await std::move(checking))
      co_return JobFailure{std::nullopt, std::string(kAuthorityFencedText), kAuthorityFencedCode};
  }
  co_return std::nullopt;
}

}  // namespace didiz::driver::jobs
