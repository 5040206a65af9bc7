#include "driver/client_address.hpp"

#include "core/text/ascii_case.hpp"
#include "core/url/url.hpp"

namespace didiz::driver {

namespace {

namespace ip = boost::asio::ip;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text as one IPv4 dotted quad or IPv6 address: no port, brackets
// or zone.
std::optional<ip::address> parse_ip(std::string_view text) {
  if (text.empty() || text.find_first_of("%[]/") != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto addr = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return addr;
}

ip::address canonical(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

bool in_networks(std::span<const config::model::IpNetwork> networks, const ip::address& canon) {
  if (canon.is_v4()) {
    auto b = canon.to_v4().to_bytes();
    for (const auto& n : networks) {
      if (!n.v6 && n.contains(std::span<const std::uint8_t>(b.data(), b.size()))) return true;
    }
    return false;
  }
  auto b = canon.to_v6().to_bytes();
  for (const auto& n : networks) {
    if (n.v6 && n.contains(std::span<const std::uint8_t>(b.data(), b.size()))) return true;
  }
  return false;
}

// The first element of a forwarded header: first line only, visible ASCII,
// up to the first ',', trimmed; none when empty.
std::optional<std::string> first_forwarded_element(const core::http::HeaderMap& headers, std::string_view name) {
  auto line = headers.get(name);
  if (!line || !core::http::is_visible_ascii(*line)) return std::nullopt;
  std::string_view v = trim(*line);
  v = trim(v.substr(0, v.find(',')));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

}  // namespace

ClientAddress ClientAddress::from_ip(const ip::address& raw) {
  ip::address a = canonical(raw);
  ClientAddress out(a.is_v4() ? Tag::kV4 : Tag::kV6);
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes_.begin());
  } else {
    out.bytes_ = a.to_v6().to_bytes();
  }
  return out;
}

ip::address ClientAddress::address() const {
  if (tag_ == Tag::kV4) return ip::address_v4(ip::address_v4::bytes_type{bytes_[0], bytes_[1], bytes_[2], bytes_[3]});
  return ip::address_v6(bytes_);
}

std::string ClientAddress::to_string() const {
  switch (tag_) {
    case Tag::kV4:
    case Tag::kV6: return address().to_string();
    case Tag::kNoPeer: return "no peer";
    case Tag::kMalformed: return "malformed";
  }
  return {};
}

bool is_trusted_proxy(std::span<const config::model::IpNetwork> networks, const ip::address& address) {
  return in_networks(networks, canonical(address));
}

ClientAddress ClientAddress::from_request(std::span<const config::model::IpNetwork> trusted,
                                          const core::http::Request& request) {
  if (!request.peer) return no_peer();
  const ip::address peer = canonical(request.peer->address);
  if (!in_networks(trusted, peer)) return from_ip(peer);

  auto forwarded = request.headers.all("x-forwarded-for");
  if (!forwarded.empty()) {
    enum class State { kNothing, kAddress, kMalformed } state = State::kNothing;
    ip::address found;
    for (std::string_view line : forwarded) {
      if (!core::http::is_visible_ascii(line)) {
        state = State::kMalformed;
        continue;
      }
      std::string_view rest = line;
      for (;;) {
        auto comma = rest.find(',');
        auto parsed = parse_ip(trim(rest.substr(0, comma)));
        if (!parsed) {
          state = State::kMalformed;
        } else if (ip::address c = canonical(*parsed); !in_networks(trusted, c)) {
          state = State::kAddress;
          found = c;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    switch (state) {
      case State::kAddress: return from_ip(found);
      case State::kMalformed: return malformed();
      case State::kNothing: return from_ip(peer);
    }
  }
  auto real = request.headers.all("x-real-ip");
  if (!real.empty()) {
    if (real.size() > 1 || !core::http::is_visible_ascii(real.front())) return malformed();
    auto parsed = parse_ip(trim(real.front()));
    if (!parsed) return malformed();
    return from_ip(*parsed);
  }
  return from_ip(peer);
}

std::optional<BaseUrl> request_base_url(const core::http::HeaderMap& headers, std::string_view target,
                                        bool trust_forwarded) {
  std::optional<std::string> host;
  std::optional<std::string> scheme;
  if (auto sep = target.find("://"); !target.empty() && target.front() != '/' && sep != std::string_view::npos) {
    scheme = std::string(target.substr(0, sep));
    std::string_view rest = target.substr(sep + 3);
    host = std::string(rest.substr(0, rest.find_first_of("/?#")));
  }
  if (!host && trust_forwarded) host = first_forwarded_element(headers, "x-forwarded-host");
  if (!host) {
    auto h = headers.get("host");
    if (!h || !core::http::is_visible_ascii(*h)) return std::nullopt;
    std::string_view t = trim(*h);
    if (t.empty()) return std::nullopt;
    host = std::string(t);
  }
  if (!scheme) {
    scheme = trust_forwarded ? first_forwarded_element(headers, "x-forwarded-proto").value_or("http") : "http";
  }
  for (char& c : *scheme) c = core::text::ascii_lower(c);
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  if (host->find('@') != std::string::npos) return std::nullopt;
  auto url = core::url::Url::parse(*scheme + "://" + *host);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host() || url->has_credentials() ||
      url->query() || url->fragment()) {
    return std::nullopt;
  }
  std::string path = url->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return BaseUrl{url->origin().serialize(), std::move(path)};
}

}  // namespace didiz::driver
