// What the host tells about the disk behind an image path without reading the disk: a mark
// that changes when the disk is changed or written, and whether a block device is taken by
// the host (mounted, or opened exclusively by another program).
//
// On a real floppy drive every read spins the motor, so whatever looks at a drive while a
// program only waits (the status line) asks these instead of the medium.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dos {

// Two marks of the same path are equal while nobody changed or wrote the disk. For an image
// file: its inode, size and modification and change times. For a block device: its number,
// the kernel's disk sequence number (raised at every media change, and when a loop device is
// attached or detached), its size and its count of completed writes. Taking a mark never
// opens a block device.
struct MediumMark {
  bool block_device = false;
  std::uint64_t device = 0;  // the file's filesystem, or the block device's own number
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // bytes; 0 for a block device without a medium
  std::uint64_t sequence = 0;
  std::uint64_t writes = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const MediumMark&) const = default;
};

// The kernel's disk sequence number of a block device (of its disk, for a partition): raised
// at every media change and whenever a loop device is attached or detached; 0 where the
// kernel keeps none.
std::uint64_t DiskSequence(dev_t device);
// The completed writes of a block device, whoever made them; 0 where the kernel counts none.
std::uint64_t DeviceWrites(dev_t device);

// The mark of what is at the path now; nothing when there is no file or device there.
std::optional<MediumMark> MarkOf(const std::string& path);
// The mark of an image already open.
std::optional<MediumMark> MarkOf(int fd);

// Where the host has the block device `device` mounted; empty when it is not.
std::string MountPointOf(dev_t device);

// How the host holds the block device at `path`, kept from DOS: "mounted on /mnt", or "in use
// by another program" when it is held open exclusively (by mkfs, a mount in another
// namespace, a device mapper); empty when DOS may use it, or when the path is no block device.
std::string DeviceHold(const std::string& path);
// Why the host keeps DOS off the block device at `path`: "device is " and its hold; empty
// when it does not.
std::string DeviceRefusal(const std::string& path);

}  // namespace dos
