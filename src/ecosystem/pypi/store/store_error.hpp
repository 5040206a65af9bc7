#pragma once
// The failure of the Python index's table operations that the maintenance
// paths call (cache scan, purge, checks): one message text, a store error's
// display text with the operation's context in front where it names a row
// ("corrupt cached page main/demo: ..."). Callers put their own context in
// front again.
//
// Value type; safe to share between threads.

#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "storage/meta/error.hpp"

namespace didiz::pypi {

struct PypiStoreError {
  std::string message;
  friend bool operator==(const PypiStoreError&, const PypiStoreError&) = default;
};

template <class T>
using PypiStoreResult = std::expected<T, PypiStoreError>;

inline PypiStoreError didiz_convert_error(storage::meta::MetaError&& e, std::type_identity<PypiStoreError>) {
  return {e.text()};
}

// The plug-in interfaces answer core::Error: the message is the same text.
inline core::Error didiz_convert_error(PypiStoreError&& e, std::type_identity<core::Error>) {
  return core::Error(std::move(e.message));
}

}  // namespace didiz::pypi
