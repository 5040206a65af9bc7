#pragma once
// Fills an argument record from a parse result field by field, in field order:
// a required value that the result lacks is remembered as the first decode error
// and a placeholder is returned, so that a decoder reads as the list of its
// fields and reports the failure once, at finish().
//
// Thread-safety: used by one thread for one record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/matches.hpp"
#include "app/cli/runtime_options.hpp"

namespace didiz::app::cli {

class RecordReader {
 public:
  explicit RecordReader(ArgMatches& matches) : matches_(matches) {}

  RuntimeArgs runtime() { return decode_runtime_args(matches_); }

  std::string text(const std::string& id) { return required(matches_.take_text(id), id); }
  std::filesystem::path path(const std::string& id) { return required(matches_.take_path(id), id); }
  std::uint64_t u64(const std::string& id) { return required(matches_.take_u64(id), id); }

  std::optional<std::string> optional_text(const std::string& id) { return matches_.take_text(id); }
  std::optional<std::filesystem::path> optional_path(const std::string& id) { return matches_.take_path(id); }
  std::optional<std::uint64_t> optional_u64(const std::string& id) { return matches_.take_u64(id); }
  std::vector<std::string> texts(const std::string& id) { return matches_.take_texts(id); }
  bool flag(const std::string& id) { return matches_.take_flag(id); }
  template <class E>
  std::optional<E> optional_enum(const std::string& id) {
    return take_enum<E>(matches_, id);
  }

  // The record, or the first missing required value.
  template <class T>
  Decoded<T> finish(T record) {
    if (error_) return std::unexpected(std::move(*error_));
    return record;
  }

 private:
  template <class T>
  T required(std::optional<T> value, const std::string& id) {
    if (value) return std::move(*value);
    if (!error_) error_ = matches_.missing(id);
    return T{};
  }

  ArgMatches& matches_;
  std::optional<DecodeError> error_;
};

}  // namespace didiz::app::cli
