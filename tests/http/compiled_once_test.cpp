// Beast (compiled in this layer) and Asio's TLS streams (compiled in core)
// link from their one translation unit each: a request parses and a TLS
// context is made without any other file compiling their implementation.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace didiz::http {
namespace {

TEST(CompiledOnce, BeastParsesAndAsioMakesTlsStreams) {
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  parser.eager(true);  // header and body in one call
  boost::beast::error_code ec;
  const std::string_view raw = "GET /simple/ HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi";
  parser.put(boost::asio::buffer(raw.data(), raw.size()), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(parser.is_done());
  EXPECT_EQ(parser.get().target(), "/simple/");
  EXPECT_EQ(parser.get().body(), "hi");

  boost::asio::io_context io;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, tls);
  EXPECT_NE(stream.native_handle(), nullptr);
}

}  // namespace
}  // namespace didiz::http
