#include "driver/trash/trash_filter.hpp"

#include <limits>

namespace didiz::driver::trash {

std::int64_t recovery_deadline(const TrashRecordView& record) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (record.deleted_at > max - kTrashRecoverySecs) return max;
  return record.deleted_at + kTrashRecoverySecs;
}

bool is_expired(const TrashRecordView& record, std::int64_t now) {
  return !record.recovery_window || now >= recovery_deadline(record);
}

bool TrashFilter::matches(const TrashRecordView& record, std::int64_t now) const {
  if (repository && record.repository != *repository) return false;
  if (ecosystem && record.ecosystem != *ecosystem) return false;
  if (state != TrashState::kAny && is_expired(record, now) != (state == TrashState::kExpired)) return false;
  if (deadline_before && recovery_deadline(record) > *deadline_before) return false;
  return true;
}

}  // namespace didiz::driver::trash
