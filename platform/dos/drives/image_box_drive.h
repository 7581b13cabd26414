// A drive fed from a box of disk images: "A = images FOLDER SIZE" in the machine file. The
// box holds disk001.img, disk002.img, ...; a new blank disk gets the next number and goes in
// the drive. Which disk is in the drive is kept in the box's "in-drive.txt" (an image name,
// or "none" when the drive is empty), so that it stays for the next program; without that
// file, or when the disk it names is gone, the highest number is in the drive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/system.h"

namespace dos {

namespace fat {
class DiskCache;
}

class ImageBoxDrive : public Drive {
 public:
  // Creates the folder if needed, and a blank disk001.img when the box holds no disk.
  // Trouble with the folder is not fatal: the drive is then empty or not ready.
  ImageBoxDrive(std::string folder, DiskSize size);
  Error Open(std::unique_ptr<Volume>& volume) override;
  Error Space(DiskSpace& space) override;
  std::string Describe() override;
  // Formats the next disk of the box blank at the box's size; it is in the drive from now on.
  bool InsertBlankDisk(std::string& why_not) override;
  bool MakesBlankDisks() const override { return true; }
  Error Sync() override;

  bool Removable() const override { return true; }
  std::vector<DiskSlot> Disks() override;
  bool Insert(const DiskSlot& disk, std::string& why_not) override;
  bool Eject(std::string& why_not) override;
  std::string HostRefusal() const override;
  // Image files are verified only when DOS's flag is set on.
  void SetVerify(std::optional<bool> verify) override;
  std::uint64_t MediumFailureCount() const override;
  std::string LastMediumFailure() const override;
  bool Verifies() override;

  // The image in the drive now; empty when the drive is empty.
  std::string CurrentImage() const;

 private:
  // The disk numbers in the box, lowest first. The folder is listed again only when its
  // marks differ from those it was listed under: a disk added, removed or renamed changes
  // them.
  std::vector<unsigned> Numbers() const;
  // The same under the folder's marks just taken.
  std::vector<unsigned> Numbers(const std::optional<MediumMark>& marks) const;
  std::string ImagePath(unsigned number) const;
  std::string StatePath() const;
  // Puts the state file in place whole, so that a program reading it never sees half.
  bool WriteState(const std::string& in_drive, std::string& why_not);

  std::string folder_;
  DiskSize size_;
  DiskDescription description_;
  std::shared_ptr<fat::DiskCache> cache_;
  mutable std::optional<MediumMark> listed_marks_;
  mutable std::vector<unsigned> listed_numbers_;
  // The folder's marks when a look found no state file in it.
  mutable std::optional<MediumMark> stateless_marks_;
};

}  // namespace dos
