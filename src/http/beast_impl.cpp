// The one translation unit that compiles Beast's implementation. The build
// defines BOOST_BEAST_SEPARATE_COMPILATION everywhere, so every other file that
// uses Beast gets declarations only and links these definitions from
// didiz_http; Asio's own are compiled in core (core/async/asio_impl.cpp).
#include <boost/beast/src.hpp>
