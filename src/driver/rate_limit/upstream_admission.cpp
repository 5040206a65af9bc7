#include "driver/rate_limit/upstream_admission.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <variant>

#include "events/security/security_event.hpp"
#include "log/log.hpp"

namespace didiz::driver::rate_limit {

UpstreamAdmission UpstreamAdmission::build(const std::vector<std::pair<std::string, std::uint64_t>>& indexes,
                                           core::async::Semaphore process_pool,
                                           std::chrono::steady_clock::duration wait) {
  UpstreamAdmission out(std::move(process_pool), wait);
  for (const auto& [name, t] : indexes) {
    IndexAdmission a;
    a.limit = t;
    if (t > 0) {
      const std::uint64_t limit = std::min<std::uint64_t>(t, core::async::kMaxPermits);
      a.ticket_count = limit > core::async::kMaxPermits / 5 ? core::async::kMaxPermits : 5 * limit;
      a.run_slots.emplace("upstream run slots " + name, limit);
      a.tickets.emplace("upstream tickets " + name, a.ticket_count);
    }
    out.indexes_.insert_or_assign(name, std::move(a));
  }
  return out;
}

void log_upstream_fetch_denied(std::string_view index, std::string_view reason) {
  DIDIZ_INFO(events::security::kSecurityTarget, "upstream fetch denied by the concurrency cap",
             {"security_event", true}, {"event", "rate_limit"}, {"action", "upstream_fetch"}, {"result", "denied"},
             {"index", index}, {"reason", reason}, {"retry_after", kUpstreamRetryAfterSecs});
}

boost::asio::awaitable<std::expected<UpstreamPermit, UpstreamDenial>> UpstreamAdmission::admit(
    std::string_view index) const {
  auto it = indexes_.find(index);
  if (it == indexes_.end() || it->second.limit == 0) co_return UpstreamPermit();
  const IndexAdmission& a = it->second;
  const std::string name(index);

  auto process = process_.try_acquire();
  if (!process) {
    a.refused->fetch_add(1, std::memory_order_relaxed);
    log_upstream_fetch_denied(name, "process_admission_full");
    co_return std::unexpected(UpstreamDenial{"process_admission_full"});
  }
  auto ticket = a.tickets->try_acquire();
  if (!ticket) {
    a.refused->fetch_add(1, std::memory_order_relaxed);
    log_upstream_fetch_denied(name, "index_admission_full");
    co_return std::unexpected(UpstreamDenial{"index_admission_full"});
  }

  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait_);
  auto slots = *a.run_slots;
  auto got = co_await (slots.acquire() || timer.async_wait(boost::asio::use_awaitable));
  if (got.index() == 0) {
    co_return UpstreamPermit(std::move(std::get<0>(got)), std::move(*ticket), std::move(*process));
  }
  a.timed_out->fetch_add(1, std::memory_order_relaxed);
  log_upstream_fetch_denied(name, "wait_timeout");
  co_return std::unexpected(UpstreamDenial{"wait_timeout"});
}

std::vector<IndexAdmissionSnapshot> UpstreamAdmission::snapshot() const {
  std::vector<IndexAdmissionSnapshot> out;
  for (const auto& [name, a] : indexes_) {
    IndexAdmissionSnapshot s;
    s.index = name;
    s.limit = a.limit;
    s.timed_out = a.timed_out->load(std::memory_order_relaxed);
    s.refused = a.refused->load(std::memory_order_relaxed);
    if (a.limit > 0) {
      const std::uint64_t slots = std::min<std::uint64_t>(a.limit, core::async::kMaxPermits);
      s.queue_capacity = a.ticket_count - slots;
      const std::uint64_t free_slots = a.run_slots->available_permits();
      s.in_flight = slots > free_slots ? slots - free_slots : 0;
      const std::uint64_t taken = a.ticket_count - a.tickets->available_permits();
      s.waiting = taken > s.in_flight ? taken - s.in_flight : 0;
    }
    out.push_back(std::move(s));
  }
  return out;  // the map keeps names in byte order
}

}  // namespace didiz::driver::rate_limit
