// Fuzzes the JSON reader and writer. Whatever the reader accepts must write
// back to text that reads to the same value, and writing that again must give
// the same bytes; whatever it refuses must be refused with a position inside
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"
#include "core/codec/records.hpp"

namespace {

namespace codec = didiz::core::codec;

template <class T>
void round_trip(std::string_view text) {
  auto first = codec::read_json<T>(text);
  if (!first) {
    const auto& pos = first.error().position;
    if (!pos || first.error().message.empty()) std::abort();
    if (pos->line > text.size() + 1 || pos->column > text.size()) std::abort();
    return;
  }
  for (codec::WriteOptions o : {codec::WriteOptions{false, false}, codec::WriteOptions{true, true}}) {
    const std::string written = codec::write_json(*first, o);
    auto second = codec::read_json<T>(written);
    if (!second) std::abort();
    if (codec::write_json(*second, o) != written) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<codec::Value>(text);
  round_trip<codec::test_support::Everything>(text);
  round_trip<codec::test_support::State>(text);
  round_trip<codec::test_support::Outcome>(text);
  round_trip<codec::test_support::Strict>(text);
  return 0;
}
