#pragma once
// The error of the usage analytics: a failed load or write of the analytics
// tables, a legacy document that does not decode, or a thread that would not
// start. Its text is what the status endpoint and the log show.
//
// Thread-safety: plain value.

#include <expected>
#include <string>
#include <type_traits>

#include "core/error.hpp"
#include "storage/meta/error.hpp"

namespace didiz::events::usage {

enum class MetricsErrorKind {
  kMeta,                    // the metadata store's own message
  kInvalidSnapshot,         // "invalid metrics snapshot: ..."
  kInvalidDailySnapshot,    // "invalid daily metrics snapshot: ..."
  kUnsupportedDailySchema,  // "unsupported daily metrics schema N"
  kSpawn,                   // "cannot start metrics aggregator: ..."
};

class MetricsError {
 public:
  MetricsError(MetricsErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static MetricsError meta(const storage::meta::MetaError& e) { return {MetricsErrorKind::kMeta, meta_message(e)}; }
  // The store error's message as usage reports show it: the read-only
  // refusal as "metadata store is read-only", without the I/O prefix.
  static std::string meta_message(const storage::meta::MetaError& e) {
    return e.is_read_only_refusal() ? std::string("metadata store is read-only") : e.text();
  }

  MetricsErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  core::Error to_error() const { return core::Error(text_, "events.metrics"); }

 private:
  MetricsErrorKind kind_;
  std::string text_;
};

template <class T>
using MetricsResult = std::expected<T, MetricsError>;

inline MetricsError didiz_convert_error(storage::meta::MetaError&& e, std::type_identity<MetricsError>) {
  return MetricsError::meta(e);
}
inline core::Error didiz_convert_error(MetricsError&& e, std::type_identity<core::Error>) { return e.to_error(); }

}  // namespace didiz::events::usage
