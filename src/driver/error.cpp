#include "driver/error.hpp"

namespace didiz::driver {

DriverError DriverError::store(storage::meta::MetaError error) {
  DriverError out(Kind::kStore, error.text());
  out.store_ = std::move(error);
  return out;
}

DriverError DriverError::job_abandoned() {
  return {Kind::kJobAbandoned, "the node-local job was stopped before it finished"};
}

std::string_view DriverError::kind_name() const {
  switch (kind_) {
    case Kind::kStore: return "driver.store";
    case Kind::kJobRefused: return "driver.job_refused";
    case Kind::kJobAbandoned: return "driver.job_abandoned";
    case Kind::kJobFailed: return "driver.job_failed";
    case Kind::kNotInstantiable: return "driver.not_instantiable";
    case Kind::kInterrupted: return "driver.interrupted";
    case Kind::kEcosystem: return "driver.ecosystem";
  }
  return "driver";
}

core::Error DriverError::to_error() const {
  if (store_) return store_->to_error();
  return core::Error(message_, std::string(kind_name()));
}

}  // namespace didiz::driver
