#include "driver/state/serving_core.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>

#include "core/env/clock.hpp"
#include "log/log.hpp"
#include "storage/meta/content/artifact_placement.hpp"

namespace didiz::driver::state {

void wipe_token_realm(identity::TokenRealm& realm) {
  // The realm's key is its own buffer; overwrite those bytes before the
  // string frees them.
  std::string_view key = realm.key();
  if (!key.empty()) OPENSSL_cleanse(const_cast<char*>(key.data()), key.size());
}

TokenRealmHolder::~TokenRealmHolder() { wipe_token_realm(realm_); }

SessionSealerHolder::~SessionSealerHolder() {
  // The sealer is two plain key arrays.
  OPENSSL_cleanse(&sealer_, sizeof(sealer_));
}

std::int64_t system_now_unix() { return core::env::system_clock()->unix_seconds(); }

std::int64_t ServingCore::now_unix() const { return clock ? clock() : system_now_unix(); }

std::optional<index::CachedPage> ServingCore::cached_page(const std::string& key) const {
  if (!index_serving) return std::nullopt;
  return index_serving->cached_page(key);
}

void ServingCore::insert_page(std::string key, index::CachedPage page) const {
  if (index_serving) index_serving->insert_page(std::move(key), std::move(page));
}

void ServingCore::mark_recent_event(std::string_view key) const {
  if (index_serving) index_serving->mark_recent_event(key);
}

bool ServingCore::has_recent_event(std::string_view key) const {
  return index_serving && index_serving->has_recent_event(key);
}

void ServingCore::reset_serving_caches() const {
  if (index_serving) index_serving->reset_serving_caches();
}

boost::asio::awaitable<std::uint64_t> ServingCore::authority_epoch(std::string authority) const {
  if (!distributed || !distributed->ownership) co_return 0;
  // Held across the wait: the context may be the last holder of the reader.
  std::shared_ptr<const AuthorityEpochReader> ownership = distributed->ownership;
  co_return co_await ownership->authority_epoch(std::move(authority));
}

void ServingCore::record_home_placement(std::string_view digest, std::uint64_t first, std::uint64_t second) const {
  // The placement table is keyed by the bare hex digest; a known source stays.
  if (meta) {
    std::string_view bare = digest;
    if (bare.starts_with("sha256:")) bare.remove_prefix(7);
    storage::meta::content::record_committed_artifact_placement(*meta, bare,
                                                                storage::meta::content::ArtifactSource::Unknown);
  }
  if (!distributed) return;
  if (!distributed->home_placement_recorder) {
    distributed->home_placement_failures->fetch_add(1, std::memory_order_seq_cst);
    DIDIZ_WARN("didiz_driver::state::app", "home placement recorder is unavailable", {"digest", digest});
    return;
  }
  if (auto recorded = distributed->home_placement_recorder->record(digest, first, second); !recorded) {
    distributed->home_placement_failures->fetch_add(1, std::memory_order_seq_cst);
    DIDIZ_WARN("didiz_driver::state::app", "could not record the verified home placement",
               {"error", fmt::format("{}", fmt::join(recorded.error().chain(), ": "))}, {"digest", digest});
  }
}

std::string home_placement_failures_metric(std::uint64_t failures) {
  return fmt::format(
      "# HELP didiz_home_placement_record_failures_total Home placement record failures.\n"
      "# TYPE didiz_home_placement_record_failures_total counter\n"
      "didiz_home_placement_record_failures_total {}\n",
      failures);
}

}  // namespace didiz::driver::state
