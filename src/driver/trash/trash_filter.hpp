#pragma once
// The trash listing's filter of one soft-deleted record, and the recovery
// rule of the trash: a record can be restored until its deletion time plus
// 30 days (saturating), after which it is expired. A record whose recovery
// window does not apply counts as expired at once.
//
// Thread-safety: pure functions over plain values.

#include <cstdint>
#include <optional>
#include <string>

namespace didiz::driver::trash {

inline constexpr std::int64_t kTrashRecoverySecs = 2'592'000;

enum class TrashState { kAny, kRestorable, kExpired };

// What the filter reads of a trash record.
struct TrashRecordView {
  std::string ecosystem;
  std::string repository;
  std::int64_t deleted_at = 0;
  bool recovery_window = true;
};

// deleted_at + 30 days, saturating at the largest value.
std::int64_t recovery_deadline(const TrashRecordView& record);
bool is_expired(const TrashRecordView& record, std::int64_t now);

struct TrashFilter {
  std::optional<std::int64_t> deadline_before{};
  std::optional<std::string> ecosystem{};
  std::optional<std::string> repository{};
  TrashState state = TrashState::kAny;

  // Every set part holds (byte-exact texts; the deadline bound is inclusive).
  bool matches(const TrashRecordView& record, std::int64_t now) const;
};

}  // namespace didiz::driver::trash
