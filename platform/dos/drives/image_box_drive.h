// A drive fed from a box of disk images: "A = images FOLDER SIZE" in the machine file. The
// box holds disk001.img, disk002.img, ...; a new blank disk gets the next number and goes in
// the drive. Which disk is in the drive is kept in the box's "in-drive.txt" (an image name,
// or "none" when the drive is empty), so that it stays for the next program; without that
// file, or when the disk it names is gone, the highest number is in the drive.
//
// An inotify watch on the folder tells the drive, before each call, whether anything in the
// box changed since the last one: while nothing did and the program holds the disk locked,
// a call looks neither at the folder nor at the image. A program that ignores the lock and
// writes the image while this one holds it is seen once it closes the image.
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
  ~ImageBoxDrive() override;
  ImageBoxDrive(const ImageBoxDrive&) = delete;
  ImageBoxDrive& operator=(const ImageBoxDrive&) = delete;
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
  std::string CurrentImage(const std::optional<MediumMark>& marks) const;
  // The image a call is to work on, and whether the box is as the last call that worked on
  // it left it, which the cache is told: no disk put in, taken out, added, removed or
  // replaced, no image written and closed or touched by another program.
  std::string ImageForCall();
  // A call on the image ended: what it proved holds until the watch tells otherwise.
  Error CallEnded(const std::string& image, Error error);
  // Whether the watch told of nothing since it was last asked; a change makes the next call
  // look at the box again.
  bool BoxUnchanged();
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
  // What the last look that read the state file chose, under the folder's marks and the
  // state file's: a disk put in or taken out, added or removed changes one of them.
  struct Chosen {
    std::optional<MediumMark> folder, state;
    std::string image;
  };
  mutable std::optional<Chosen> chosen_;
  // The folder's entries as inotify tells of them: created, removed, renamed, written and
  // closed, or given other times or permissions (-1: no watch, every call looks).
  int watch_ = -1;
  // The image the last call worked on, while the watch has told of no change since.
  std::optional<std::string> proved_image_;
};

}  // namespace dos
