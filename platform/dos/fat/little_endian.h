// Reading and writing the 16- and 32-bit little-endian numbers of the FAT on-disk layout.
#pragma once

#include <cstdint>

namespace dos::fat {

inline std::uint16_t ReadWord(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t ReadLong(const std::uint8_t* bytes) {
  return ReadWord(bytes) | (std::uint32_t{ReadWord(bytes + 2)} << 16);
}

inline void WriteWord(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

inline void WriteLong(std::uint8_t* bytes, std::uint32_t value) {
  WriteWord(bytes, value & 0xFFFF);
  WriteWord(bytes + 2, value >> 16);
}

}  // namespace dos::fat
