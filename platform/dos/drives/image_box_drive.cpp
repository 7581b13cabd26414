#include "platform/dos/drives/image_box_drive.h"

#include <cstdio>
#include <filesystem>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/fat_volume.h"

namespace dos {
namespace {

// The number of "diskNNN.img" (three or more digits); 0 for any other name.
unsigned DiskNumber(const std::string& name) {
  const std::string prefix = "disk", suffix = ".img";
  if (name.size() < prefix.size() + 3 + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<unsigned>(std::stoul(digits));
}

}  // namespace

ImageBoxDrive::ImageBoxDrive(std::string folder, DiskSize size)
    : folder_(std::move(folder)), size_(size) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  if (HighestNumber() == 0) {
    std::string why_not;
    FormatBlankImage(ImagePath(1), size_, why_not);
  }
}

unsigned ImageBoxDrive::HighestNumber() const {
  unsigned highest = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    highest = std::max(highest, DiskNumber(entry.path().filename().string()));
  }
  return highest;
}

std::string ImageBoxDrive::ImagePath(unsigned number) const {
  char name[32];
  std::snprintf(name, sizeof name, "disk%03u.img", number);
  return folder_ + "/" + name;
}

std::string ImageBoxDrive::CurrentImage() const {
  unsigned highest = HighestNumber();
  return highest == 0 ? std::string() : ImagePath(highest);
}

Error ImageBoxDrive::Open(std::unique_ptr<Volume>& volume) {
  std::string image = CurrentImage();
  if (image.empty()) return Error::kNotReady;
  return FatVolume::Open(image, volume);
}

std::string ImageBoxDrive::Describe() {
  std::string image = CurrentImage();
  return image.empty() ? "empty" : DescribeImage(image);
}

bool ImageBoxDrive::InsertBlankDisk(std::string& why_not) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  // Another program may add a disk meanwhile: then take the number after that one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string image = ImagePath(HighestNumber() + 1);
    if (FormatBlankImage(image, size_, why_not)) return true;
    if (!std::filesystem::exists(image, ignored)) return false;
  }
  return false;
}

}  // namespace dos
