// A loop device of the test's own, standing for a floppy drive: a real block device whose
// medium is an image file, attached and detached with losetup. It takes a device number no
// other test picks and keeps it from the first attach to the end, so that a disk change
// (detach, attach another image) happens on the same drive; whatever the test does, the
// device is detached and removed when it goes.
//
//   if (std::string why = oracle::LoopDevice::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   oracle::LoopDevice drive;
//   ASSERT_TRUE(drive.Attach(image));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

class LoopDevice {
 public:
  // Why there are no loop devices to be had here ("not root", "no /dev/loop-control"); empty
  // when there are.
  static std::string Unavailable();

  // With `direct_io`, the device reads and writes its image with direct I/O (losetup
  // --direct-io=on): each request reaches the image as it came, none is served from a cache.
  explicit LoopDevice(bool direct_io = false) : direct_io_(direct_io) {}
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Puts the image in; the first attach chooses the device. False with losetup's message.
  bool Attach(const std::string& image, std::string* error = nullptr);
  // Takes the medium out: the device stays, empty.
  bool Detach(std::string* error = nullptr);
  // Takes the device itself away, as a USB drive pulled out: its node and its folder in
  // /sys/block go. The next Attach makes it again under the same name.
  bool Remove(std::string* error = nullptr);

  const std::string& path() const {
    return path_;
  }  // "/dev/loop123"; empty before the first attach
  // The completed reads of the device so far, from its counters in /sys/block.
  std::uint64_t Reads() const;

 private:
  std::vector<std::string> AttachCommand(const std::string& device, const std::string& image) const;

  int number_ = -1;
  std::string path_;
  bool attached_ = false;
  bool direct_io_ = false;
};

}  // namespace oracle
