#include "ecosystem/pypi/store/upload_quota.hpp"

#include "log/log.hpp"

namespace didiz::pypi {

std::optional<std::string> release_pending_quota(const storage::meta::MetaStore& store, std::string_view id) {
  auto released = storage::meta::release_quota_reservation(store, id);
  if (!released) return released.error().text();
  return std::nullopt;
}

namespace {

void release_and_log(const storage::meta::MetaStore& store, const std::string& id) {
  if (auto failure = release_pending_quota(store, id)) {
    DIDIZ_ERROR(kQuotaLogTarget, "failed to release cancelled upload quota", {"id", id}, {"error", *failure});
  }
}

}  // namespace

PendingUploadQuota::~PendingUploadQuota() {
  std::optional<std::string> id = take();
  if (!id) return;
  if (pool_ == nullptr) {
    release_and_log(store_, *id);
    return;
  }
  // The handle is not awaited: nobody waits for the release.
  (void)pool_->spawn([store = store_, id = std::move(*id)] { release_and_log(store, id); });
}

std::string error_text(StoreStepError error) {
  if (auto* text = std::get_if<std::string>(&error)) return std::move(*text);
  return std::get<storage::meta::MetaError>(error).text();
}

}  // namespace didiz::pypi
