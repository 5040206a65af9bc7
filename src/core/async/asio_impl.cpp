// The one translation unit that compiles Asio's implementation, TLS streams
// included. The build defines BOOST_ASIO_SEPARATE_COMPILATION everywhere, so
// every other file that uses Asio gets declarations only and links these
// definitions from didiz_core. Beast is compiled in the HTTP layer
// (http/beast_impl.cpp), the only layer that serves HTTP.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
