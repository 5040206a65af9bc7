#pragma once
// Little-endian field reads for the archive formats. REQUIRES: the bytes are
// there; callers check lengths first.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace didiz::archive::detail {

inline std::uint16_t le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint64_t le64(const char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

// Fixed record lengths, and the value that says "see the ZIP64 field".
inline constexpr std::size_t kEndRecordBytes = 22;
inline constexpr std::size_t kCentralFixedBytes = 46;
inline constexpr std::size_t kLocalFixedBytes = 30;
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

}  // namespace didiz::archive::detail
