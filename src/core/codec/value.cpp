#include "core/codec/value.hpp"

namespace didiz::core::codec {

Value Value::make(Kind kind) {
  Value v;
  v.kind_ = kind;
  return v;
}

Value Value::boolean(bool b) {
  Value v = make(Kind::kBool);
  v.b_ = b;
  return v;
}

Value Value::signed_integer(std::int64_t i) {
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  Value v = make(Kind::kSigned);
  v.i_ = i;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  Value v = make(Kind::kUnsigned);
  v.u_ = u;
  return v;
}

Value Value::floating(double f) {
  Value v = make(Kind::kFloat);
  v.f_ = f;
  return v;
}

Value Value::string(std::string s) {
  Value v = make(Kind::kString);
  v.s_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v = make(Kind::kArray);
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<ValueMember> members) {
  Value v = make(Kind::kObject);
  v.members_ = std::move(members);
  return v;
}

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kBool: return a.b_ == b.b_;
    case Value::Kind::kSigned: return a.i_ == b.i_;
    case Value::Kind::kUnsigned: return a.u_ == b.u_;
    case Value::Kind::kFloat: return a.f_ == b.f_;
    case Value::Kind::kString: return a.s_ == b.s_;
    case Value::Kind::kArray: return a.items_ == b.items_;
    case Value::Kind::kObject: return a.members_ == b.members_;
  }
  return false;
}

}  // namespace didiz::core::codec
