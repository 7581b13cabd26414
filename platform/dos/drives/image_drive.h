// A drive that holds one FAT disk image file, or a block device (a real or USB floppy drive):
// "A = image PATH" in the machine file.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/system.h"

namespace dos {

class ImageDrive : public Drive {
 public:
  explicit ImageDrive(std::string path) : path_(std::move(path)) {}
  // A missing image, an empty device, or a disk without a usable FAT: kNotReady.
  Error Open(std::unique_ptr<Volume>& volume) override;
  std::string Describe() override;
  // An image file is changed by replacing it; this drive cannot make new disks.
  bool InsertBlankDisk(std::string& why_not) override;

 private:
  std::string path_;
};

// What the status line shows of the disk at `path`, without the drive letter (the status
// line puts it in front): "disk003.img 720K 12% used", "empty" when there is no image file
// or no medium, "not ready" when the disk cannot be read as FAT.
std::string DescribeImage(const std::string& path);

}  // namespace dos
