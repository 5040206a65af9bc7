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

}  // namespace didiz::pypi
