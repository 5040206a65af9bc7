#include "app/acme/tls_acceptor.hpp"

#include <gtest/gtest.h>

namespace didiz::app::acme {
namespace {

std::vector<unsigned char> bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> out;
  for (int b : list) out.push_back(static_cast<unsigned char>(b));
  return out;
}

std::vector<unsigned char> alpn_body(const std::vector<std::string>& names) {
  std::vector<unsigned char> list;
  for (const auto& n : names) {
    list.push_back(static_cast<unsigned char>(n.size()));
    list.insert(list.end(), n.begin(), n.end());
  }
  std::vector<unsigned char> out{static_cast<unsigned char>(list.size() >> 8), static_cast<unsigned char>(list.size())};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

TEST(AcmeTlsAcceptor, AlpnListsAreReadOrRefusedWhole) {
  EXPECT_EQ(parse_alpn_extension(alpn_body({"acme-tls/1"})), std::vector<std::string>{"acme-tls/1"});
  EXPECT_EQ(parse_alpn_extension(alpn_body({"acme-tls/1", "http/1.1"})),
            (std::vector<std::string>{"acme-tls/1", "http/1.1"}));
  struct Case {
    const char* what;
    std::vector<unsigned char> body;
  };
  const Case malformed[] = {
      {"empty", {}},
      {"list length only", bytes({0, 0})},
      {"list length beyond the body", bytes({0, 5, 2, 'h', '2'})},
      {"name running past the list", bytes({0, 3, 5, 'h', '2'})},
      {"empty name", bytes({0, 1, 0})},
  };
  for (const auto& c : malformed) EXPECT_FALSE(parse_alpn_extension(c.body)) << c.what;
}

TEST(AcmeTlsAcceptor, ServerNameIsTheHostNameEntry) {
  const auto body = bytes({0, 13, 0, 0, 10, 'd', 'i', 'd', 'i', 'z', '.', 't', 'e', 's', 't'});
  EXPECT_EQ(parse_server_name_extension(body), "didiz.test");
  EXPECT_FALSE(parse_server_name_extension(bytes({0, 13, 0, 0, 10, 'd'})));
  EXPECT_FALSE(parse_server_name_extension(bytes({0, 4, 1, 0, 1, 'x'})));  // no host_name entry
  EXPECT_FALSE(parse_server_name_extension({}));
}

}  // namespace
}  // namespace didiz::app::acme
