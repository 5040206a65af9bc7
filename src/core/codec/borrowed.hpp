#pragma once
// Strings read in place: a field of type BorrowedStr (or a map keyed by
// std::string_view) takes a JSON string that was written without any escape
// sequence and keeps a view of its bytes in the input instead of a copy.
//
// A string with an escape (an escaped slash, a \u sequence, even one for a
// plain letter) cannot be viewed in place and is refused with
// "invalid type: string \"...\", expected a borrowed string", although its
// decoded text may be harmless. Only JSON text input can lend its bytes: a
// TOML tree or a buffered Value refuses every borrowed string.
//
// The views live as long as the text given to read_json; the caller keeps it
// alive while it uses what was read. Writing emits the text as a JSON string.
//
// Thread-safety: plain values over the caller's bytes.

#include <compare>
#include <map>
#include <string_view>

#include "core/codec/codec.hpp"
#include "core/codec/sink.hpp"

namespace didiz::core::codec {

inline constexpr std::string_view kBorrowedStringExpected = "a borrowed string";

struct BorrowedStr {
  std::string_view text;
  friend bool operator==(const BorrowedStr&, const BorrowedStr&) = default;
  friend auto operator<=>(const BorrowedStr&, const BorrowedStr&) = default;
};

namespace detail {

inline bool fail_not_borrowed(Decoder& d, const Event& e) {
  // A key event describes itself as the string it carries.
  return d.fail(msg::invalid_type(msg::unexpected_string(e.s), kBorrowedStringExpected));
}

inline bool read_borrowed(Decoder& d, const Event& e, BorrowedStr* target) {
  if (e.kind != EventKind::kString) return fail_invalid_type(d, e, kBorrowedStringExpected);
  if (!e.in_place) return fail_not_borrowed(d, e);
  target->text = e.s;
  return true;
}

class BorrowedSink final : public Sink {
 public:
  explicit BorrowedSink(BorrowedStr* t) : t_(t) {}
  bool on_event(Decoder& d, const Event& e) override { return read_borrowed(d, e, t_) && d.finish(); }

 private:
  BorrowedStr* t_;
};

// "a map" whose keys are borrowed; a key given twice keeps the later value.
template <class V>
class BorrowedMapSink final : public Sink {
 public:
  using M = std::map<std::string_view, V>;
  explicit BorrowedMapSink(M* t) : t_(t) {}
  bool on_event(Decoder& d, const Event& e) override {
    if (!open_) {
      if (e.kind != EventKind::kBeginObject) return fail_invalid_type(d, e, "a map");
      open_ = true;
      return true;
    }
    if (e.kind == EventKind::kEndObject) return d.finish();
    if (!e.in_place) return fail_not_borrowed(d, e);
    auto [it, inserted] = t_->try_emplace(e.s);
    if (!inserted) it->second = V{};
    Codec<V>::push(d, &it->second);
    return true;
  }

 private:
  M* t_;
  bool open_ = false;
};

}  // namespace detail

template <>
struct Codec<BorrowedStr> {
  static Sink* push(Decoder& d, BorrowedStr* t) { return d.push<detail::BorrowedSink>(t); }
  static bool read_scalar(Decoder& d, const Event& e, BorrowedStr* t) { return detail::read_borrowed(d, e, t); }
  static void write(JsonWriter& w, const BorrowedStr& v) { w.string(v.text); }
};

template <class V>
struct Codec<std::map<std::string_view, V>> {
  using M = std::map<std::string_view, V>;
  static Sink* push(Decoder& d, M* t) { return d.push<detail::BorrowedMapSink<V>>(t); }
  static void write(JsonWriter& w, const M& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<V>::write(w, v);
    }
    w.end_object();
  }
};

}  // namespace didiz::core::codec
