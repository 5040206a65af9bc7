#pragma once
// DriverError: the failure of the driver's own services and of the parts an
// ecosystem plugs into them (job factories, retention drivers, trash scanners,
// replica views), where no more specific error type is named.
//
// An error is a kind and a display text. The text is what operators and
// callers see, unchanged from the failure that caused it (a store failure keeps
// the store's text, a run's failure its "<code>: <message>"); the kind lets a
// caller tell the failures apart without reading the text. A store failure
// keeps the store error itself as well, so its cause survives into a command
// report.
//
// A metadata store failure converts into the Store kind through
// didiz_convert_error, so code written against the store can propagate with
// DIDIZ_TRY into a DriverError; a DriverError converts into core::Error at the
// component boundary.
//
// Thread-safety: a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "storage/meta/error.hpp"

namespace didiz::driver {

class DriverError {
 public:
  enum class Kind : std::uint8_t {
    kStore,           // the metadata store failed; the store's text
    kJobRefused,      // the scheduler did not admit the job; the refusal's text
    kJobAbandoned,    // the run was torn down before it answered
    kJobFailed,       // the run ended in failure; the failure's text
    kNotInstantiable, // the schedule entry is expanded elsewhere, not built here
    kInterrupted,     // a consumer stopped taking results (page full, client gone)
    kEcosystem,       // a part an ecosystem supplied failed; its own text
  };

  static DriverError store(storage::meta::MetaError error);
  static DriverError job_refused(std::string_view text) { return {Kind::kJobRefused, std::string(text)}; }
  static DriverError job_abandoned();
  static DriverError job_failed(std::string text) { return {Kind::kJobFailed, std::move(text)}; }
  static DriverError not_instantiable(std::string_view text) { return {Kind::kNotInstantiable, std::string(text)}; }
  static DriverError interrupted(std::string_view reason) { return {Kind::kInterrupted, std::string(reason)}; }
  static DriverError ecosystem(std::string text) { return {Kind::kEcosystem, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The display text.
  const std::string& message() const { return message_; }
  // The store's error (Store kind only).
  const std::optional<storage::meta::MetaError>& store_error() const { return store_; }
  // The kind as a stable machine-readable string ("driver.store", ...).
  std::string_view kind_name() const;
  // A store failure becomes the store's own core error (cause included);
  // every other kind an error of kind_name() with the display text.
  core::Error to_error() const;

 private:
  DriverError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::optional<storage::meta::MetaError> store_;
};

template <class T>
using DriverResult = std::expected<T, DriverError>;

inline DriverError didiz_convert_error(storage::meta::MetaError&& e, std::type_identity<DriverError>) {
  return DriverError::store(std::move(e));
}

inline core::Error didiz_convert_error(DriverError&& e, std::type_identity<core::Error>) { return e.to_error(); }

}  // namespace didiz::driver
