#pragma once
// The quota reservation of an upload in flight. The upload path takes the
// reservation out when it settles it itself; an upload that ends any other way
// (refused, failed, abandoned, its task dropped) drops the guard still holding
// it, and the reservation is given back so its bytes stop counting.
//
// The release runs on the blocking pool when one is given (the drop may
// happen on an I/O thread), else on the dropping thread. A failed release is
// logged ("failed to release cancelled upload quota", with the id and the
// error) and left for the start-up repair of abandoned reservations.
//
// Thread-safety: a guard belongs to one upload task.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/async/blocking_pool.hpp"
#include "storage/meta/records/quota.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

inline constexpr std::string_view kQuotaLogTarget = "didiz_ecosystem_pypi::quota";

// Releases the reservation; the failure's text, or none.
std::optional<std::string> release_pending_quota(const storage::meta::MetaStore& store, std::string_view id);

class PendingUploadQuota {
 public:
  // `pool` may be null; when given it must outlive the guard.
  PendingUploadQuota(std::string reservation_id, storage::meta::MetaStore store,
                     core::async::BlockingPool* pool = nullptr)
      : id_(std::move(reservation_id)), store_(std::move(store)), pool_(pool) {}
  PendingUploadQuota(PendingUploadQuota&& other) noexcept
      : id_(std::exchange(other.id_, std::nullopt)), store_(other.store_), pool_(other.pool_) {}
  PendingUploadQuota& operator=(PendingUploadQuota&&) = delete;
  PendingUploadQuota(const PendingUploadQuota&) = delete;
  ~PendingUploadQuota();

  // The reservation id, leaving the guard empty (its drop then does nothing).
  std::optional<std::string> take() { return std::exchange(id_, std::nullopt); }
  const std::optional<std::string>& reservation() const { return id_; }

 private:
  std::optional<std::string> id_;
  storage::meta::MetaStore store_;
  core::async::BlockingPool* pool_;
};

// The text of a store step's failure: a plain message as it is, a store error
// by its display text.
using StoreStepError = std::variant<storage::meta::MetaError, std::string>;
std::string error_text(StoreStepError error);

}  // namespace didiz::pypi
