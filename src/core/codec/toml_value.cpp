#include "core/codec/toml_value.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace didiz::core::codec {

namespace {
constexpr unsigned __int128 kI128Max = (static_cast<unsigned __int128>(1) << 127) - 1;
}

TomlInteger TomlInteger::from_i64(std::int64_t v) {
  TomlInteger t;
  t.negative = v < 0;
  // Negating through unsigned arithmetic keeps INT64_MIN exact.
  t.magnitude = t.negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(v)))
                           : static_cast<unsigned __int128>(v);
  return t;
}

TomlInteger TomlInteger::from_u64(std::uint64_t v) {
  TomlInteger t;
  t.magnitude = v;
  return t;
}

std::optional<std::int64_t> TomlInteger::to_i64() const {
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
}

std::optional<std::uint64_t> TomlInteger::to_u64() const {
  if (magnitude == 0) return 0;
  if (negative || magnitude > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(magnitude);
}

bool TomlInteger::fits_i128() const { return negative ? magnitude <= kI128Max + 1 : magnitude <= kI128Max; }

std::string TomlInteger::to_string() const {
  if (magnitude == 0) return "0";
  std::string digits;
  for (unsigned __int128 m = magnitude; m != 0; m /= 10) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {
struct KeyLess {
  bool operator()(const TomlEntry& e, std::string_view k) const { return std::string_view(e.key) < k; }
};
}  // namespace

const TomlEntry* TomlTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

TomlEntry* TomlTable::find(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

TomlEntry* TomlTable::insert(TomlEntry entry) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(entry.key), KeyLess{});
  if (it != entries_.end() && it->key == entry.key) return nullptr;
  return &*entries_.insert(it, std::move(entry));
}

// Out-of-line contents: strings, date-times, arrays, tables and integer
// magnitudes beyond 64 bits.
struct TomlValue::Heavy {
  // An integer beyond 64 bits is rare enough to live one step further out, so
  // that the common contents fit a 48-byte allocation.
  std::variant<std::string, TomlDateTime, TomlArray, TomlTable, std::unique_ptr<TomlInteger>> v;

  Heavy clone() const {
    if (const auto* big = std::get_if<std::unique_ptr<TomlInteger>>(&v)) {
      return Heavy{std::make_unique<TomlInteger>(**big)};
    }
    return std::visit(
        [](const auto& x) -> Heavy {
          if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::unique_ptr<TomlInteger>>) {
            return Heavy{};  // handled above
          } else {
            return Heavy{x};
          }
        },
        v);
  }
};

// The tree's memory bound rests on this size.
static_assert(sizeof(TomlValue) == 32);

namespace {
std::uint32_t clamp_offset(std::size_t offset) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(offset, std::numeric_limits<std::uint32_t>::max()));
}
}  // namespace

TomlValue::TomlValue() : small_(0) {}

TomlValue::~TomlValue() {
  // Contents take one 48-byte allocation (40 bytes and the allocator's header).
  static_assert(sizeof(Heavy) <= 40);
  delete heavy_;
}

TomlValue::TomlValue(const TomlValue& other)
    : kind_(other.kind_), flag_(other.flag_), big_(other.big_), begin_(other.begin_), end_(other.end_),
      small_(other.small_), heavy_(other.heavy_ == nullptr ? nullptr : new Heavy(other.heavy_->clone())) {}

TomlValue::TomlValue(TomlValue&& other) noexcept
    : kind_(other.kind_), flag_(other.flag_), big_(other.big_), begin_(other.begin_), end_(other.end_),
      small_(other.small_), heavy_(std::exchange(other.heavy_, nullptr)) {}

TomlValue& TomlValue::operator=(const TomlValue& other) {
  if (this != &other) *this = TomlValue(other);
  return *this;
}

TomlValue& TomlValue::operator=(TomlValue&& other) noexcept {
  if (this == &other) return *this;
  delete heavy_;
  kind_ = other.kind_;
  flag_ = other.flag_;
  big_ = other.big_;
  begin_ = other.begin_;
  end_ = other.end_;
  small_ = other.small_;
  heavy_ = std::exchange(other.heavy_, nullptr);
  return *this;
}

void TomlValue::set_span(ByteRange r) {
  begin_ = clamp_offset(r.begin);
  end_ = clamp_offset(r.end);
}

TomlValue TomlValue::make(TomlKind kind, ByteRange span) {
  TomlValue v;
  v.kind_ = kind;
  v.set_span(span);
  return v;
}

TomlValue TomlValue::string(std::string s, ByteRange span) {
  TomlValue v = make(TomlKind::kString, span);
  v.heavy_ = new Heavy{std::move(s)};
  return v;
}

TomlValue TomlValue::integer(TomlInteger i, ByteRange span) {
  TomlValue v = make(TomlKind::kInteger, span);
  v.flag_ = i.negative;
  // Inline when the value fits one of the 64-bit types; readers point at the
  // out-of-line integer of any other.
  if (i.to_u64() || i.to_i64()) {
    v.small_ = static_cast<std::uint64_t>(i.magnitude);
  } else {
    v.big_ = true;
    v.heavy_ = new Heavy{std::make_unique<TomlInteger>(i)};
  }
  return v;
}

TomlValue TomlValue::integer(std::int64_t i, ByteRange span) { return integer(TomlInteger::from_i64(i), span); }

TomlValue TomlValue::floating(double d, ByteRange span) {
  TomlValue v = make(TomlKind::kFloat, span);
  v.float_ = d;
  return v;
}

TomlValue TomlValue::boolean(bool b, ByteRange span) {
  TomlValue v = make(TomlKind::kBoolean, span);
  v.flag_ = b;
  return v;
}

TomlValue TomlValue::datetime(TomlDateTime dt, ByteRange span) {
  TomlKind kind;
  if (dt.date && dt.time) {
    kind = dt.offset ? TomlKind::kOffsetDateTime : TomlKind::kLocalDateTime;
  } else {
    kind = dt.date ? TomlKind::kLocalDate : TomlKind::kLocalTime;
  }
  TomlValue v = make(kind, span);
  v.heavy_ = new Heavy{dt};
  return v;
}

TomlValue TomlValue::array(TomlArray a, ByteRange span) {
  TomlValue v = make(TomlKind::kArray, span);
  v.heavy_ = new Heavy{std::move(a)};
  return v;
}

TomlValue TomlValue::table(TomlTable t, ByteRange span) {
  TomlValue v = make(TomlKind::kTable, span);
  v.heavy_ = new Heavy{std::move(t)};
  return v;
}

TomlInteger TomlValue::as_integer() const {
  if (big_) return *std::get<std::unique_ptr<TomlInteger>>(heavy_->v);
  TomlInteger i;
  i.negative = flag_;
  i.magnitude = small_;
  return i;
}

const TomlInteger* TomlValue::big_integer() const {
  return big_ ? std::get<std::unique_ptr<TomlInteger>>(heavy_->v).get() : nullptr;
}

// A value made by the default constructor is an empty table without contents;
// the const accessors stand in empty values for it, the others create them.
const std::string& TomlValue::as_string() const {
  static const std::string kEmpty;
  return heavy_ == nullptr ? kEmpty : std::get<std::string>(heavy_->v);
}

const TomlDateTime& TomlValue::as_datetime() const {
  static const TomlDateTime kEmpty;
  return heavy_ == nullptr ? kEmpty : std::get<TomlDateTime>(heavy_->v);
}

const TomlArray& TomlValue::as_array() const {
  static const TomlArray kEmpty;
  return heavy_ == nullptr ? kEmpty : std::get<TomlArray>(heavy_->v);
}

TomlArray& TomlValue::as_array() {
  if (heavy_ == nullptr) heavy_ = new Heavy{TomlArray{}};
  return std::get<TomlArray>(heavy_->v);
}

const TomlTable& TomlValue::as_table() const {
  static const TomlTable kEmpty;
  return heavy_ == nullptr ? kEmpty : std::get<TomlTable>(heavy_->v);
}

TomlTable& TomlValue::as_table() {
  if (heavy_ == nullptr) heavy_ = new Heavy{TomlTable{}};
  return std::get<TomlTable>(heavy_->v);
}

std::string_view toml_type_name(const TomlValue& value) {
  switch (value.kind()) {
    case TomlKind::kString: return "string";
    case TomlKind::kInteger: return "integer";
    case TomlKind::kFloat: return "float";
    case TomlKind::kBoolean: return "boolean";
    case TomlKind::kArray: return "array";
    case TomlKind::kTable: return "table";
    default: return "datetime";
  }
}

}  // namespace didiz::core::codec
