// The one translation unit that compiles Asio's and Beast's implementation.
// The build defines BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION everywhere, so every other file that uses
// them gets declarations only and links these definitions from didiz_core.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
