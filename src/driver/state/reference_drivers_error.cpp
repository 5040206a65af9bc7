#include "driver/state/reference_drivers_error.hpp"

namespace didiz::driver::state {

MissingReferenceDriversError MissingReferenceDriversError::read_ecosystems(storage::meta::MetaError e) {
  return {Kind::ReadEcosystems, "read repository ecosystems: " + e.text()};
}

MissingReferenceDriversError MissingReferenceDriversError::missing_drivers(std::set<std::string> ecosystems) {
  std::string text = "metadata contains repositories for ecosystems without blob-reference drivers: ";
  bool first = true;
  for (const std::string& name : ecosystems) {
    if (!first) text += ", ";
    text += name;
    first = false;
  }
  return {Kind::MissingDrivers, std::move(text)};
}

MissingReferenceDriversError MissingReferenceDriversError::scan(std::string ecosystem, core::Error cause) {
  return {Kind::Scan, "scan " + ecosystem + " blob references: " + cause.message()};
}

std::string MissingReferenceDriversError::text() const { return text_; }

core::Error MissingReferenceDriversError::to_error() const {
  return core::Error(text_, "driver.missing_reference_drivers");
}

}  // namespace didiz::driver::state
