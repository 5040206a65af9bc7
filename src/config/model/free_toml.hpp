#pragma once
// Free-form TOML values inside typed configuration records, and records that
// keep the keys they do not declare.
//
// Some tables of the configuration are not records: an index's `settings` and
// `prefetch`, the rule keys of its policy, the parameters of a job schedule
// entry, the adapters' keys of `[auth]`. They are kept whole as TOML values, keys
// in byte order, for the component that understands them. Except in `[auth]`,
// whose extension values are kept exactly as written, their integers are held as
// signed 64-bit values downstream, so one between 2^63 and 2^64 - 1 fails with
// "u64 value was too large" and one beyond every 64-bit range with the
// invalid-type message.
//
// RestRecordSink reads a described record and then hands the table's entries
// that the record does not declare to a collector, so a record with extension
// keys is still declared once through the codec.
//
// Thread-safety: plain values; sinks belong to one read.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"

namespace didiz::config::model {

// The message for a kept integer beyond the signed 64-bit range.
inline constexpr std::string_view kU64TooLarge = "u64 value was too large";

// Checks that every integer in `value` fits a signed 64-bit integer; returns the
// first offending integer's message, or empty.
std::string check_signed_integers(const core::codec::TomlValue& value, std::string_view expecting);

// A TOML table kept whole ("a map").
struct TomlMap {
  core::codec::TomlTable table;
};

// An index's mirror options: any keys with any values, judged by the index's
// ecosystem when a mirror runs.
struct RawPrefetchConfig {
  core::codec::TomlTable table;
};

// What a kept value of an unexpected kind is said to miss, in messages.
inline constexpr std::string_view kAnyValue = "any valid TOML value";

// Pushes the sink that copies one whole TOML table into `*target`, checking its
// integers; a value that is not a table is refused as not `expecting`.
// REQUIRES: the decoder reads a TOML tree.
core::codec::Sink* push_free_table(core::codec::Decoder& d, core::codec::TomlTable* target,
                                   std::string_view expecting);

// A date-time in its RFC 3339 form ("1979-05-27T07:32:00Z", "07:32:00.5",
// "1979-05-27"); an offset of zero is written "Z".
std::string datetime_text(const core::codec::TomlDateTime& dt);

// The writer side of free-form values: TOML has types JSON lacks, so date-times
// are written as their RFC 3339 text; the JSON form exists for diagnostics only.
void write_free_toml(core::codec::JsonWriter& w, const core::codec::TomlValue& value);

// Reads a described record R, then calls Collect(decoder, record, table) with the
// TOML table it was read from, so that the keys R does not declare can be kept.
// Collect returns false after failing the decoder.
template <class R, bool (*Collect)(core::codec::Decoder&, R&, const core::codec::TomlTable&)>
class RestRecordSink final : public core::codec::Sink {
 public:
  explicit RestRecordSink(R* target) : target_(target) {}

  bool on_event(core::codec::Decoder& d, const core::codec::Event& e) override {
    if (e.kind != core::codec::EventKind::kBeginObject || e.toml == nullptr) {
      // The positional (array) form is not offered for records with extra keys:
      // their values could not be told from the extra ones.
      return core::codec::detail::fail_invalid_type(
          d, e, core::codec::detail::record_table<R>().expecting);
    }
    table_ = &e.toml->as_table();
    core::codec::Sink* inner =
        core::codec::detail::push_record(d, target_, &core::codec::detail::record_table<R>());
    return inner->on_event(d, e);
  }

  bool child_done(core::codec::Decoder& d) override {
    if (!Collect(d, *target_, *table_)) return false;
    return d.finish();
  }

 private:
  R* target_;
  const core::codec::TomlTable* table_ = nullptr;
};

// True when `key` is one of the fields that R's description declares.
template <class R>
bool declares_field(std::string_view key) {
  for (std::string_view name : core::codec::detail::record_table<R>().names) {
    if (name == key) return true;
  }
  return false;
}

}  // namespace didiz::config::model

namespace didiz::core::codec {

template <>
struct Codec<config::model::TomlMap> {
  static Sink* push(Decoder& d, config::model::TomlMap* t);
  static void write(JsonWriter& w, const config::model::TomlMap& v);
};

template <>
struct Codec<config::model::RawPrefetchConfig> {
  static Sink* push(Decoder& d, config::model::RawPrefetchConfig* t);
  static void write(JsonWriter& w, const config::model::RawPrefetchConfig& v);
};

}  // namespace didiz::core::codec
