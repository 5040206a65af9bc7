#include "driver/rate_limit/upstream_admission.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace didiz::driver::rate_limit {
namespace {

using Outcome = std::optional<std::expected<UpstreamPermit, UpstreamDenial>>;

void start(boost::asio::io_context& io, const UpstreamAdmission& a, std::string index, Outcome& out) {
  boost::asio::co_spawn(
      io, [&a, index, &out]() -> boost::asio::awaitable<void> { out = co_await a.admit(index); },
      boost::asio::detached);
}

TEST(UpstreamAdmission, RunsTwoQueuesEightAndRefusesTheEleventh) {
  boost::asio::io_context io;
  auto a = UpstreamAdmission::build({{"pypi", 2}, {"free", 0}}, UpstreamAdmission::make_process_pool(),
                                    std::chrono::milliseconds(200));
  std::vector<Outcome> fetches(11);
  for (auto& f : fetches) start(io, a, "pypi", f);
  while (io.poll() > 0) {
  }
  ASSERT_TRUE(fetches[0] && *fetches[0]);
  ASSERT_TRUE(fetches[1] && *fetches[1]);
  for (int i = 2; i < 10; ++i) EXPECT_FALSE(fetches[static_cast<std::size_t>(i)].has_value()) << i;
  ASSERT_TRUE(fetches[10]);
  ASSERT_FALSE(*fetches[10]);
  EXPECT_EQ(fetches[10]->error().reason, "index_admission_full");
  EXPECT_EQ(fetches[10]->error().retry_after, 30u);

  auto snap = a.snapshot();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[1], (IndexAdmissionSnapshot{"pypi", 2, 8, 2, 8, 0, 1}));
  EXPECT_EQ(snap[0], (IndexAdmissionSnapshot{"free", 0, 0, 0, 0, 0, 0}));

  // Releasing a running permit lets the longest-waiting fetch run.
  fetches[0].reset();
  while (io.poll() > 0) {
  }
  ASSERT_TRUE(fetches[2] && *fetches[2]);
  EXPECT_FALSE(fetches[3].has_value());

  // An unlimited index is admitted holding nothing.
  Outcome free;
  start(io, a, "free", free);
  while (io.poll() > 0) {
  }
  ASSERT_TRUE(free && *free);
  EXPECT_FALSE((*free)->holds_permits());

  // The other waiters time out and give their tickets back.
  io.run();
  for (int i = 3; i < 10; ++i) {
    ASSERT_TRUE(fetches[static_cast<std::size_t>(i)]);
    ASSERT_FALSE(*fetches[static_cast<std::size_t>(i)]);
    EXPECT_EQ(fetches[static_cast<std::size_t>(i)]->error().reason, "wait_timeout");
  }
  snap = a.snapshot();
  EXPECT_EQ(snap[1], (IndexAdmissionSnapshot{"pypi", 2, 8, 2, 0, 7, 1}));
}

TEST(UpstreamAdmission, TheProcessPoolIsSharedAcrossIndexes) {
  boost::asio::io_context io;
  auto pool = UpstreamAdmission::make_process_pool();
  auto a = UpstreamAdmission::build({{"big", 2000}, {"idle", 3}}, pool);
  std::vector<Outcome> held(kProcessUpstreamTickets);
  for (auto& h : held) start(io, a, "big", h);
  Outcome idle;
  start(io, a, "idle", idle);
  while (io.poll() > 0) {
  }
  ASSERT_TRUE(idle && !*idle);
  EXPECT_EQ(idle->error().reason, "process_admission_full");
  auto snap = a.snapshot();
  EXPECT_EQ(snap[1], (IndexAdmissionSnapshot{"idle", 3, 12, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace didiz::driver::rate_limit
