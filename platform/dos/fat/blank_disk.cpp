#include "platform/dos/fat/blank_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos/fat/boot_sector.h"
#include "platform/posix/write_all.h"

namespace dos {
namespace {

constexpr std::array<DiskFormat, 8> kFormats = {{
    {DiskSize::k160K, "160K", 1, 64, 320, 0xFE, 1, 8, 1},
    {DiskSize::k180K, "180K", 1, 64, 360, 0xFC, 2, 9, 1},
    {DiskSize::k320K, "320K", 2, 112, 640, 0xFF, 1, 8, 2},
    {DiskSize::k360K, "360K", 2, 112, 720, 0xFD, 2, 9, 2},
    {DiskSize::k720K, "720K", 2, 112, 1440, 0xF9, 3, 9, 2},
    {DiskSize::k1200K, "1.2M", 1, 224, 2400, 0xF9, 7, 15, 2},
    {DiskSize::k1440K, "1.44M", 1, 224, 2880, 0xF0, 9, 18, 2},
    {DiskSize::k2880K, "2.88M", 2, 240, 5760, 0xF0, 9, 36, 2},
}};

constexpr std::size_t kSector = 512;

// Boot code for a disk that holds no system: print the message, wait for a key, and ask the
// BIOS to boot again. It sits right after the extended parameter block, at offset 3Eh.
constexpr std::uint8_t kBootCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax,ax
    0x8E, 0xD8,        // mov ds,ax
    0x8E, 0xD0,        // mov ss,ax
    0xBC, 0x00, 0x7C,  // mov sp,7C00h
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x61, 0x7C,  // mov si,7C61h (the message)
    0xAC,              // next: lodsb
    0x08, 0xC0,        // or al,al
    0x74, 0x09,        // jz done
    0xB4, 0x0E,        // mov ah,0Eh (teletype output)
    0xBB, 0x07, 0x00,  // mov bx,0007h
    0xCD, 0x10,        // int 10h
    0xEB, 0xF2,        // jmp next
    0x31, 0xC0,        // done: xor ax,ax
    0xCD, 0x16,        // int 16h (wait for a key)
    0xCD, 0x19,        // int 19h (boot again)
};
constexpr char kBootMessage[] = "\r\nNon-system disk\r\nReplace and press any key when ready\r\n";

// The serial number FORMAT derives from the moment it ran.
std::uint32_t VolumeSerial() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::uint32_t date = static_cast<std::uint32_t>(((local.tm_mon + 1) << 8) | local.tm_mday) +
                       static_cast<std::uint32_t>((local.tm_sec << 8));
  std::uint32_t time = static_cast<std::uint32_t>((local.tm_hour << 8) | local.tm_min) +
                       static_cast<std::uint32_t>(local.tm_year + 1900);
  return (date << 16) + time;
}

}  // namespace

const DiskFormat& FormatOf(DiskSize size) { return kFormats[static_cast<std::size_t>(size)]; }

std::optional<DiskSize> ParseDiskSize(std::string_view text) {
  for (const DiskFormat& format : kFormats) {
    if (text == format.name) return format.size;
  }
  return std::nullopt;
}

std::optional<DiskSize> DiskSizeOfBytes(std::uint64_t bytes) {
  for (const DiskFormat& format : kFormats) {
    if (bytes == std::uint64_t{format.total_sectors} * kSector) return format.size;
  }
  return std::nullopt;
}

std::string BlankImage(DiskSize size) {
  const DiskFormat& f = FormatOf(size);
  std::string image(std::size_t{f.total_sectors} * kSector, '\0');
  const char jump[] = "\xEB\x3C\x90";
  image.replace(0, 3, jump, 3);
  image.replace(3, 8, "MSDOS3.3");
  fat::BootParameters parameters;
  parameters.bytes_per_sector = kSector;
  parameters.sectors_per_cluster = f.sectors_per_cluster;
  parameters.reserved_sectors = 1;  // the boot sector
  parameters.fat_count = 2;
  parameters.root_entries = f.root_entries;
  parameters.small_total_sectors = f.total_sectors;
  parameters.media = f.media;
  parameters.sectors_per_fat = f.sectors_per_fat;
  parameters.sectors_per_track = f.sectors_per_track;
  parameters.heads = f.heads;
  // Extended parameter block: drive 0, serial number, no label, the file system's name.
  parameters.extended_signature = fat::kExtendedSignature;
  parameters.serial = VolumeSerial();
  fat::EncodeBootParameters(parameters, reinterpret_cast<std::uint8_t*>(image.data()));
  image.replace(fat::kBootLabelOffset, fat::kBootLabelSize, "NO NAME    ");
  image.replace(fat::kBootFileSystemOffset, fat::kBootFileSystemSize, "FAT12   ");
  image.replace(fat::kBootCodeOffset, sizeof kBootCode, reinterpret_cast<const char*>(kBootCode),
                sizeof kBootCode);
  constexpr std::size_t kMessageOffset = fat::kBootCodeOffset + sizeof kBootCode;
  static_assert(kMessageOffset == 0x61, "the boot code prints the message from 7C61h");
  image.replace(kMessageOffset, sizeof kBootMessage, kBootMessage, sizeof kBootMessage);
  image[510] = 0x55;
  image[511] = static_cast<char>(0xAA);
  // Both FATs begin with the media byte and an end-of-chain entry; every cluster is free.
  for (std::size_t copy = 0; copy < 2; ++copy) {
    std::size_t fat = (1 + copy * f.sectors_per_fat) * kSector;
    image[fat] = static_cast<char>(f.media);
    image[fat + 1] = static_cast<char>(0xFF);
    image[fat + 2] = static_cast<char>(0xFF);
  }
  return image;
}

bool FormatBlankImage(const std::string& path, DiskSize size, std::string& error) {
  // Written whole under a temporary name beside it, then linked into place: a program that
  // looks at the folder meanwhile sees no disk or the finished one, and link() will not
  // replace a disk that is already there.
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temporary = folder + "/.blank-disk-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; a disk gets the permissions of any new file.
  mode_t mask = umask(0);
  umask(mask);
  bool written =
      posix::WriteAll(fd, BlankImage(size)) && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  int write_errno = errno;
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    error = path + ": " + std::strerror(write_errno);
    return false;
  }
  bool linked = link(temporary.c_str(), path.c_str()) == 0;
  int link_errno = errno;
  unlink(temporary.c_str());
  if (!linked) {
    error = path + ": " + std::strerror(link_errno);
    return false;
  }
  return true;
}

}  // namespace dos
