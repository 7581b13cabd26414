// One 32-byte slot of a FAT directory, its fields read and written by name.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/dos/fat/little_endian.h"

namespace dos::fat {

inline constexpr std::size_t kSlotSize = 32;
inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kLongNameAttributes = 0x0F;

// The fields of a slot that holds an entry (a long-name slot shares only the attributes and
// the checksum of the entry it belongs to).
namespace slot_field {
inline constexpr std::size_t kName = 0;  // 8 name bytes then 3 extension bytes
inline constexpr std::size_t kNameSize = 11;
inline constexpr std::size_t kAttributes = 11;
inline constexpr std::size_t kLongNameChecksum = 13;
inline constexpr std::size_t kHighCluster = 20;  // FAT32 only; zero on FAT12/FAT16
inline constexpr std::size_t kTime = 22;
inline constexpr std::size_t kDate = 24;
inline constexpr std::size_t kFirstCluster = 26;
inline constexpr std::size_t kSize = 28;
}  // namespace slot_field

class SlotView {
 public:
  explicit SlotView(const std::uint8_t* bytes) : bytes_(bytes) {}
  // The first name byte doubles as the slot's mark: 00h the end, E5h a deleted slot.
  std::uint8_t first_byte() const { return bytes_[slot_field::kName]; }
  std::string_view name_bytes() const {
    return {reinterpret_cast<const char*>(bytes_ + slot_field::kName), slot_field::kNameSize};
  }
  std::uint8_t attributes() const { return bytes_[slot_field::kAttributes]; }
  std::uint8_t long_name_checksum() const { return bytes_[slot_field::kLongNameChecksum]; }
  std::uint16_t time() const { return ReadWord(bytes_ + slot_field::kTime); }
  std::uint16_t date() const { return ReadWord(bytes_ + slot_field::kDate); }
  std::uint32_t first_cluster() const { return ReadWord(bytes_ + slot_field::kFirstCluster); }
  std::uint32_t size() const { return ReadLong(bytes_ + slot_field::kSize); }

 private:
  const std::uint8_t* bytes_;
};

enum class SlotKind { kEnd, kFree, kLongName, kEntry };

inline SlotKind KindOf(SlotView slot) {
  if (slot.first_byte() == 0x00) return SlotKind::kEnd;
  if (slot.first_byte() == kDeletedMark) return SlotKind::kFree;
  if ((slot.attributes() & 0x3F) == kLongNameAttributes) return SlotKind::kLongName;
  return SlotKind::kEntry;
}

// The checksum of an entry's 11 name bytes that each of its long-name slots holds.
inline std::uint8_t LongNameChecksum(SlotView slot) {
  std::uint8_t sum = 0;
  for (char byte : slot.name_bytes()) {
    sum =
        static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(byte));
  }
  return sum;
}

class SlotEditor : public SlotView {
 public:
  explicit SlotEditor(std::uint8_t* bytes) : SlotView(bytes), bytes_(bytes) {}
  void Clear() const { std::memset(bytes_, 0, kSlotSize); }
  void SetFirstByte(std::uint8_t value) const { bytes_[slot_field::kName] = value; }
  void SetNameBytes(std::string_view name) const {
    std::memcpy(bytes_ + slot_field::kName, name.data(), slot_field::kNameSize);
  }
  void SetAttributes(std::uint8_t value) const { bytes_[slot_field::kAttributes] = value; }
  void SetStamp(std::uint16_t time, std::uint16_t date) const {
    WriteWord(bytes_ + slot_field::kTime, time);
    WriteWord(bytes_ + slot_field::kDate, date);
  }
  void SetFirstCluster(std::uint32_t cluster) const {
    WriteWord(bytes_ + slot_field::kHighCluster, 0);
    WriteWord(bytes_ + slot_field::kFirstCluster, cluster);
  }
  void SetSize(std::uint32_t size) const { WriteLong(bytes_ + slot_field::kSize, size); }

 private:
  std::uint8_t* bytes_;
};

}  // namespace dos::fat
