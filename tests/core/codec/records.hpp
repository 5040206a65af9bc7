#pragma once
// Records shared by the codec tests: one of every field kind the codec knows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/codec/codec.hpp"

namespace didiz::core::codec::test_support {

enum class Phase { kPending, kReady, kSkipped };
constexpr auto describe(Tag<Phase>) { return unit_enum<Phase>("Phase", "pending", "ready", "skipped"); }

struct Inner {
  std::string name;
  std::uint16_t port = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto describe(Tag<Inner>) {
  using R = Inner;
  return record<R>("Inner", field("name", &R::name), field("port", &R::port).defaulted());
}

// Unit and struct variants, internally tagged by `status`.
struct Active {
  friend bool operator==(const Active&, const Active&) = default;
};
struct Lifted {
  std::string lifted_by;
  std::int64_t lifted_at_unix = 0;
  friend bool operator==(const Lifted&, const Lifted&) = default;
};
constexpr auto describe(Tag<Lifted>) {
  using R = Lifted;
  return record<R>("Lifted", field("lifted_by", &R::lifted_by), field("lifted_at_unix", &R::lifted_at_unix));
}
using State = std::variant<Active, Lifted>;
constexpr auto describe(Tag<State>) {
  return variant_enum<State>("State", alt("active"), alt("lifted").named("Lifted")).internally_tagged("status");
}

// Externally tagged: a unit variant, a struct variant and a newtype variant.
struct Skipped {
  std::string reason;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};
constexpr auto describe(Tag<Skipped>) { return record<Skipped>("Skipped", field("reason", &Skipped::reason)); }
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
using Outcome = std::variant<Idle, Skipped, std::uint64_t>;
constexpr auto describe(Tag<Outcome>) {
  return variant_enum<Outcome>("Outcome", alt("idle"), alt("skipped").named("Skipped"), alt("count"));
}

struct Everything {
  std::string text;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::uint32_t retries = 3;
  Inner inner;
  std::vector<Inner> inners;
  std::map<std::string, std::int64_t> counts;
  std::vector<std::uint8_t> bytes;
  Phase phase = Phase::kPending;
  State state;
  Outcome outcome;
  friend bool operator==(const Everything&, const Everything&) = default;
};
constexpr auto describe(Tag<Everything>) {
  using R = Everything;
  return record<R>("Everything", field("text", &R::text), field("u8", &R::u8), field("u16", &R::u16),
                   field("u32", &R::u32), field("u64", &R::u64), field("i8", &R::i8), field("i16", &R::i16),
                   field("i32", &R::i32), field("i64", &R::i64), field("f64", &R::f64), field("flag", &R::flag),
                   field("note", &R::note), field("retries", &R::retries).defaulted([] { return 3u; }),
                   field("inner", &R::inner), field("inners", &R::inners), field("counts", &R::counts),
                   field("bytes", &R::bytes), field("phase", &R::phase), field("state", &R::state),
                   field("outcome", &R::outcome));
}

// A record that refuses unknown members, with three keys for the list text.
struct Strict {
  std::string a;
  std::optional<std::string> b;
  std::optional<std::string> c;
  friend bool operator==(const Strict&, const Strict&) = default;
};
constexpr auto describe(Tag<Strict>) {
  using R = Strict;
  return record<R>("Strict", field("a", &R::a), field("b", &R::b).skip_if_absent(),
                   field("c", &R::c).skip_if_absent())
      .deny_unknown_fields();
}

}  // namespace didiz::core::codec::test_support
