#include "app/serve/journal_retention.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "didiz::process";

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

asio::awaitable<core::Status> journal_retention_run(const JournalRetentionOps& ops,
                                                    const core::async::CancellationToken& token) {
  std::map<std::string, std::uint64_t> sizes;
  for (;;) {
    auto published = co_await ops.publish(sizes);
    if (!published) co_return std::unexpected(std::move(published.error()));
    if (!published->missing_sizes) break;
    for (const auto& digest : *published->missing_sizes) {
      if (token.is_cancelled()) co_return core::Status();
      if (!is_sha256_hex(digest))
        co_return std::unexpected(core::Error("checkpoint scanner returned invalid sha256 " + digest));
      auto size = co_await ops.blob_size(digest);
      if (!size) co_return std::unexpected(std::move(size.error()));
      if (!*size) co_return std::unexpected(core::Error("checkpoint blob " + digest + " is missing"));
      sizes[digest] = **size;
    }
  }
  for (;;) {
    if (token.is_cancelled()) co_return core::Status();
    auto pruned = co_await ops.prune();
    if (!pruned) co_return std::unexpected(std::move(pruned.error()));
    if (*pruned < kJournalPruneStep) co_return core::Status();
    // A large backlog goes in many small transactions; let other work in.
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
  }
}

asio::awaitable<void> run_journal_retention(JournalRetentionOps ops, core::async::CancellationToken token,
                                            std::chrono::milliseconds period) {
  using namespace asio::experimental::awaitable_operators;
  while (!token.is_cancelled()) {
    auto run = co_await journal_retention_run(ops, token);
    if (!run) DIDIZ_ERROR(kTarget, "journal retention failed", {"error", run.error().message()});
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(period);
    auto cancelled = token.cancelled();
    co_await (std::move(cancelled) || timer.async_wait(asio::use_awaitable));
  }
}

JournalRetentionOps journal_retention_ops(storage::meta::MetaStore store, storage::blob::BlobStorage blobs,
                                          storage::meta::CheckpointIdentity identity,
                                          storage::meta::CheckpointScanner scanner,
                                          std::shared_ptr<core::async::BlockingPool> pool) {
  JournalRetentionOps ops;
  ops.publish = [store, identity, scanner, pool](
                    std::map<std::string, std::uint64_t> sizes) -> asio::awaitable<core::Result<PublishOutcome>> {
    auto work = [store, identity, scanner, sizes = std::move(sizes)]() {
      return storage::meta::publish_checkpoint(store, identity, scanner, sizes);
    };
    auto handle = pool->spawn(std::move(work));
    auto joined = co_await handle.join();
    if (!joined) co_return std::unexpected(core::Error("join checkpoint publication"));
    if (*joined) co_return PublishOutcome{};
    if (joined->error().kind() == storage::meta::MetaErrorKind::CheckpointBlobSizesMissing)
      co_return PublishOutcome{joined->error().missing_blob_digests()};
    co_return std::unexpected(joined->error().to_error());
  };
  ops.blob_size = [blobs](std::string digest) -> asio::awaitable<core::Result<std::optional<std::uint64_t>>> {
    auto stat = co_await blobs.stat(digest);
    if (!stat) co_return std::unexpected(stat.error().to_error());
    if (!*stat) co_return std::optional<std::uint64_t>();
    co_return std::optional<std::uint64_t>((*stat)->size);
  };
  ops.prune = [store, pool]() -> asio::awaitable<core::Result<std::size_t>> {
    auto work = [store]() { return store.prune_journal_below_floor(); };
    auto handle = pool->spawn(std::move(work));
    auto joined = co_await handle.join();
    if (!joined) co_return std::unexpected(core::Error("join journal prune"));
    if (!*joined) co_return std::unexpected(joined->error().to_error());
    co_return **joined;
  };
  return ops;
}

}  // namespace didiz::app::serve
