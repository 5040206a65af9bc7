#include "core/text/percent.hpp"

#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace didiz::core::text {

namespace {
constexpr char kUpperDigits[] = "0123456789ABCDEF";

void append_escape(std::string& out, std::uint8_t b) {
  out.push_back('%');
  out.push_back(kUpperDigits[b >> 4]);
  out.push_back(kUpperDigits[b & 0x0F]);
}

std::string form_decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(plus_as_space));
}
}  // namespace

void percent_encode(std::string& out, std::string_view bytes, const PercentEncodeSet& set) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (set.contains(b)) {
      append_escape(out, b);
    } else {
      out.push_back(c);
    }
  }
}

std::optional<std::uint8_t> decode_hex_pair(char high, char low) {
  auto h = hex_digit_value(high);
  auto l = hex_digit_value(low);
  if (!h || !l) return std::nullopt;
  return static_cast<std::uint8_t>(*h * 16 + *l);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      if (auto b = decode_hex_pair(text[i + 1], text[i + 2])) {
        out.push_back(static_cast<char>(*b));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void form_urlencode(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (kFormUrlencodedSet.contains(b)) {
      append_escape(out, b);
    } else {
      out.push_back(c);
    }
  }
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    form_urlencode(out, key);
    out.push_back('=');
    form_urlencode(out, value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    start = amp + 1;
  }
  return pairs;
}

}  // namespace didiz::core::text
