#include "identity/external_claims.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/codec/codec.hpp"
#include "core/try.hpp"

namespace didiz::identity {
namespace {

namespace codec = core::codec;
using Kind = codec::Value::Kind;

codec::DecodeError failure(std::string message) { return codec::DecodeError{std::move(message), {}, {}, {}}; }

constexpr std::array<std::string_view, 7> kNamed = {"iss", "aud", "sub", "exp", "iat", "nbf", "jti"};

codec::DecodeError invalid(const codec::Value& v, std::string_view expected) {
  std::string what;
  switch (v.kind()) {
    case Kind::kNull: what = "null"; break;
    case Kind::kBool: what = codec::msg::unexpected_bool(v.as_bool()); break;
    case Kind::kSigned: what = codec::msg::unexpected_signed(v.as_signed()); break;
    case Kind::kUnsigned: what = codec::msg::unexpected_unsigned(v.as_unsigned()); break;
    case Kind::kFloat: what = codec::msg::unexpected_float(v.as_float()); break;
    case Kind::kString: what = codec::msg::unexpected_string(v.as_string()); break;
    case Kind::kArray: what = "a sequence"; break;
    case Kind::kObject: what = "a map"; break;
  }
  return failure(codec::msg::invalid_type(what, expected));
}

std::expected<std::string, codec::DecodeError> read_string(const codec::Value& v) {
  if (v.kind() != Kind::kString) return std::unexpected(invalid(v, "a string"));
  return v.as_string();
}

std::expected<std::int64_t, codec::DecodeError> read_i64(const codec::Value& v) {
  if (v.kind() == Kind::kSigned) return v.as_signed();
  if (v.kind() == Kind::kUnsigned && v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  return std::unexpected(invalid(v, "i64"));
}

std::expected<Audience, codec::DecodeError> read_audience(const codec::Value& v) {
  const codec::DecodeError kNoVariant = failure("data did not match any variant of untagged enum Audience");
  if (v.kind() == Kind::kString) return Audience(v.as_string());
  if (v.kind() != Kind::kArray) return std::unexpected(kNoVariant);
  std::vector<std::string> list;
  for (const auto& item : v.as_array()) {
    if (item.kind() != Kind::kString) return std::unexpected(kNoVariant);
    list.push_back(item.as_string());
  }
  return Audience(std::move(list));
}

}  // namespace

std::expected<ExternalClaims, codec::DecodeError> read_external_claims(std::string_view json) {
  auto parsed = DIDIZ_TRY(codec::read_json<codec::Value>(json));
  if (parsed.kind() != Kind::kObject) return std::unexpected(invalid(parsed, "struct ExternalClaims"));

  std::array<const codec::Value*, kNamed.size()> named{};
  ExternalClaims out;
  for (const auto& [key, value] : parsed.as_object()) {
    auto it = std::find(kNamed.begin(), kNamed.end(), key);
    if (it == kNamed.end()) {
      out.other_claims[key] = value;
      continue;
    }
    auto& slot = named[static_cast<std::size_t>(it - kNamed.begin())];
    if (slot != nullptr) return std::unexpected(failure(codec::msg::duplicate_field(key)));
    slot = &value;
  }
  for (std::size_t i = 0; i < kNamed.size(); ++i) {
    if (named[i] == nullptr && kNamed[i] != "nbf") return std::unexpected(failure(codec::msg::missing_field(kNamed[i])));
  }
  out.iss = DIDIZ_TRY(read_string(*named[0]));
  out.aud = DIDIZ_TRY(read_audience(*named[1]));
  out.sub = DIDIZ_TRY(read_string(*named[2]));
  out.exp = DIDIZ_TRY(read_i64(*named[3]));
  out.iat = DIDIZ_TRY(read_i64(*named[4]));
  if (named[5] != nullptr && !named[5]->is_null()) out.nbf = DIDIZ_TRY(read_i64(*named[5]));
  out.jti = DIDIZ_TRY(read_string(*named[6]));
  return out;
}

bool audience_contains(const Audience& aud, std::string_view audience) {
  if (const auto* one = std::get_if<std::string>(&aud)) return *one == audience;
  for (const auto& a : std::get<std::vector<std::string>>(aud)) {
    if (a == audience) return true;
  }
  return false;
}

}  // namespace didiz::identity
