// A drive fed from a box of disk images: "A = images FOLDER SIZE" in the machine file. The
// box holds disk001.img, disk002.img, ...; the highest number is the disk in the drive, and
// a new blank disk gets the next number.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/system.h"

namespace dos {

class ImageBoxDrive : public Drive {
 public:
  // Creates the folder if needed, and a blank disk001.img when the box holds no disk.
  // Trouble with the folder is not fatal: the drive is then empty or not ready.
  ImageBoxDrive(std::string folder, DiskSize size);
  Error Open(std::unique_ptr<Volume>& volume) override;
  std::string Describe() override;
  // Formats the next disk of the box blank at the box's size; it is in the drive from now on.
  bool InsertBlankDisk(std::string& why_not) override;

  // The image in the drive now; empty when the box holds none.
  std::string CurrentImage() const;

 private:
  // The highest disk number in the box, 0 when there is none.
  unsigned HighestNumber() const;
  std::string ImagePath(unsigned number) const;

  std::string folder_;
  DiskSize size_;
};

}  // namespace dos
