#pragma once
// Percent-encoding and the application/x-www-form-urlencoded form.
//
// Encoders work byte by byte on UTF-8 text and write '%' with two upper-case
// hexadecimal digits for every byte in the chosen set; every byte at or above
// 0x80 is always encoded. Decoders never fail: form decoding replaces bytes that
// are not UTF-8 by U+FFFD, as browsers do.
//
// Stateless; the sets are constants; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::core::text {

// A set of ASCII bytes to percent-encode (non-ASCII bytes always are).
class PercentEncodeSet {
 public:
  constexpr PercentEncodeSet() = default;

  // The C0 controls (0x00-0x1F) and DEL, the base of the URL Standard's sets.
  static constexpr PercentEncodeSet c0_control() {
    PercentEncodeSet s;
    for (int c = 0; c < 0x20; ++c) s.set(static_cast<std::uint8_t>(c));
    s.set(0x7F);
    return s;
  }
  // Every ASCII byte except those in `keep`.
  static constexpr PercentEncodeSet all_but(std::string_view keep) {
    PercentEncodeSet s;
    for (int c = 0; c < 0x80; ++c) s.set(static_cast<std::uint8_t>(c));
    for (char c : keep) s.clear(static_cast<std::uint8_t>(c));
    return s;
  }
  constexpr PercentEncodeSet with(std::string_view more) const {
    PercentEncodeSet s = *this;
    for (char c : more) s.set(static_cast<std::uint8_t>(c));
    return s;
  }
  constexpr bool contains(std::uint8_t b) const { return b >= 0x80 || ((bits_[b >> 6] >> (b & 63)) & 1) != 0; }

 private:
  constexpr void set(std::uint8_t b) { bits_[b >> 6] |= std::uint64_t{1} << (b & 63); }
  constexpr void clear(std::uint8_t b) { bits_[b >> 6] &= ~(std::uint64_t{1} << (b & 63)); }
  std::array<std::uint64_t, 2> bits_{};
};

// The URL Standard's percent-encode sets.
inline constexpr PercentEncodeSet kC0ControlSet = PercentEncodeSet::c0_control();
inline constexpr PercentEncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr PercentEncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr PercentEncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr PercentEncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr PercentEncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr PercentEncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
// Bytes the form encoder escapes; a space is its own case (written '+').
inline constexpr PercentEncodeSet kFormUrlencodedSet = PercentEncodeSet::all_but(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._");
// Everything but the RFC 3986 unreserved characters.
inline constexpr PercentEncodeSet kUnreservedComplementSet = PercentEncodeSet::all_but(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

// Appends `bytes` to `out`, encoding the bytes in `set`.
void percent_encode(std::string& out, std::string_view bytes, const PercentEncodeSet& set);

// The byte of two hexadecimal digits (either case), or nothing.
std::optional<std::uint8_t> decode_hex_pair(char high, char low);

// Percent-decodes `text` into bytes: "%XX" with two hexadecimal digits becomes
// that byte; a '%' not followed by two digits stays as it is; '+' stays '+'.
std::string percent_decode(std::string_view text);

// Appends the form-urlencoded byte form of `text`: ASCII letters, digits and
// "*-._" kept, a space written '+', every other byte percent-encoded.
void form_urlencode(std::string& out, std::string_view text);

// "k=v&k=v" in the order given, each key and value written by form_urlencode.
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// Reads "k=v&k=v": pieces split at '&', empty pieces skipped, each split at its
// first '=' (none: empty value), '+' read as a space, escapes decoded, bytes
// that are not UTF-8 replaced by U+FFFD. Pairs come back in order, repeats kept.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view query);

}  // namespace didiz::core::text
