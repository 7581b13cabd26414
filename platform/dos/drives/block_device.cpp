#include "platform/dos/drives/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace dos {
namespace {

// The kernel's folder of facts about a block device: its size, I/O counters and sequence.
std::string SysfsFolder(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The numbers of a small sysfs file, in order; empty when it cannot be read.
std::vector<std::uint64_t> SysfsNumbers(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t number = 0; in >> number;) numbers.push_back(number);
  return numbers;
}

std::uint64_t FirstOf(const std::vector<std::uint64_t>& numbers) {
  return numbers.empty() ? 0 : numbers[0];
}

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

MediumMark MarkOfStat(const struct stat& info) {
  MediumMark mark;
  if (!S_ISBLK(info.st_mode)) {
    mark.device = info.st_dev;
    mark.inode = info.st_ino;
    mark.size = static_cast<std::uint64_t>(info.st_size);
    mark.modified_ns = Nanoseconds(info.st_mtim);
    mark.changed_ns = Nanoseconds(info.st_ctim);
    return mark;
  }
  mark.block_device = true;
  mark.device = info.st_rdev;
  const std::string folder = SysfsFolder(info.st_rdev);
  constexpr std::uint64_t kSectorBytes = 512;  // sysfs counts sizes in 512-byte sectors
  mark.size = FirstOf(SysfsNumbers(folder + "/size")) * kSectorBytes;
  mark.sequence = DiskSequence(info.st_rdev);
  mark.writes = DeviceWrites(info.st_rdev);
  return mark;
}

// A mount point as mountinfo writes it, with \ooo octal escapes for blanks and backslashes.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    const bool octal = field[at] == '\\' && at + 3 < field.size() &&
                       field.substr(at + 1, 3).find_first_not_of("01234567") == std::string::npos;
    if (octal) {
      text.push_back(static_cast<char>(std::stoi(field.substr(at + 1, 3), nullptr, 8)));
      at += 3;
    } else {
      text.push_back(field[at]);
    }
  }
  return text;
}

}  // namespace

std::uint64_t DiskSequence(dev_t device) {
  const std::string folder = SysfsFolder(device);
  // A partition has no sequence of its own: its disk's counts.
  std::vector<std::uint64_t> sequence = SysfsNumbers(folder + "/diskseq");
  if (sequence.empty()) sequence = SysfsNumbers(folder + "/../diskseq");
  return FirstOf(sequence);
}

std::uint64_t DeviceWrites(dev_t device) {
  constexpr std::size_t kWritesCompleted = 4;  // the fifth field of the stat file
  const std::vector<std::uint64_t> counters = SysfsNumbers(SysfsFolder(device) + "/stat");
  return counters.size() > kWritesCompleted ? counters[kWritesCompleted] : 0;
}

std::optional<MediumMark> MarkOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return MarkOfStat(info);
}

std::optional<MediumMark> MarkOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  return MarkOfStat(info);
}

std::string MountPointOf(dev_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    if (fields >> id >> parent >> numbers >> root >> mount_point && numbers == wanted)
      return Unescaped(mount_point);
  }
  return {};
}

std::string DeviceHold(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return {};
  if (std::string mount_point = MountPointOf(info.st_rdev); !mount_point.empty())
    return "mounted on " + mount_point;
  // An exclusive open fails only while someone else holds the device exclusively; it reads
  // nothing, and closing a device opened for reading wakes no udev rescan.
  const int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? "in use by another program" : std::string();
  close(fd);
  return {};
}

std::string DeviceRefusal(const std::string& path) {
  const std::string hold = DeviceHold(path);
  return hold.empty() ? hold : "device is " + hold;
}

}  // namespace dos
