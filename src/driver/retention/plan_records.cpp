#include "driver/retention/plan_records.hpp"

namespace didiz::driver::retention {

std::string RetentionPlanError::text() const {
  switch (kind_) {
    case Kind::StaleCursor: return "the plan cursor is stale: the repository changed since it was issued";
    case Kind::Interrupted: return "the retention plan was interrupted: " + detail_;
    case Kind::StoreRead: return "the retention plan could not read the store: " + detail_;
  }
  return {};
}

core::Error RetentionPlanError::to_error() const { return core::Error(text(), "driver.retention_plan"); }

}  // namespace didiz::driver::retention
