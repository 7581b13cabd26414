#include "platform/dos/drives/image_box_drive.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dos/drives/block_device.h"
#include "platform/dos/fat/disk_cache.h"
#include "platform/dos/fat/fat_volume.h"

namespace dos {
namespace {

constexpr const char* kStateFile = "in-drive.txt";
constexpr const char* kEmptyDrive = "none";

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

ImageBoxDrive::~ImageBoxDrive() {
  // A volume may keep the cache beyond the drive: it asks no watch that is gone.
  cache_->unchanged = nullptr;
  cache_->watched = false;
  if (watch_ >= 0) close(watch_);
}

ImageBoxDrive::ImageBoxDrive(std::string folder, DiskSize size)
    : folder_(std::move(folder)),
      size_(size),
      cache_(std::make_shared<fat::DiskCache>(fat::DiskCache::DiskChanges::kRefusedUntilLetGo)) {
  cache_->unchanged = [this](const std::string& image, std::string& in_drive) {
    if (BoxUnchanged() && proved_image_ == image) return true;
    in_drive = CurrentImage();
    return false;
  };
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  if (Numbers().empty()) {
    std::string why_not;
    FormatBlankImage(ImagePath(1), size_, why_not);
  }
}

std::vector<unsigned> ImageBoxDrive::Numbers() const { return Numbers(MarkOf(folder_)); }

std::vector<unsigned> ImageBoxDrive::Numbers(const std::optional<MediumMark>& marks) const {
  if (!marks) {
    listed_marks_.reset();
    return {};
  }
  if (listed_marks_ == marks) return listed_numbers_;
  std::vector<unsigned> numbers;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    if (const unsigned number = DiskNumber(entry.path().filename().string()); number != 0)
      numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  listed_marks_ = marks;
  listed_numbers_ = numbers;
  return numbers;
}

std::string ImageBoxDrive::ImagePath(unsigned number) const {
  char name[32];
  std::snprintf(name, sizeof name, "disk%03u.img", number);
  return folder_ + "/" + name;
}

std::string ImageBoxDrive::StatePath() const { return folder_ + "/" + kStateFile; }

std::string ImageBoxDrive::CurrentImage() const { return CurrentImage(MarkOf(folder_)); }

std::string ImageBoxDrive::CurrentImage(const std::optional<MediumMark>& marks) const {
  const auto highest = [&] {
    const std::vector<unsigned> numbers = Numbers(marks);
    return numbers.empty() ? std::string() : ImagePath(numbers.back());
  };
  // The folder is looked at before the state file: a state file put in afterwards changes
  // its marks, so while they stay those of a look that found none, there is still none.
  if (marks && marks == stateless_marks_) return highest();
  stateless_marks_.reset();
  const std::optional<MediumMark> state_marks = MarkOf(StatePath());
  if (!state_marks && errno == ENOENT) {
    stateless_marks_ = marks;
    return highest();
  }
  // A state file rewritten where it stands changes its own marks.
  if (marks && chosen_ && chosen_->folder == marks && chosen_->state == state_marks)
    return chosen_->image;
  chosen_.reset();
  std::ifstream state(StatePath());
  std::string chosen, image;
  if (state >> chosen && chosen == kEmptyDrive) {
    image.clear();
  } else if (std::error_code ignored;
             DiskNumber(chosen) != 0 && std::filesystem::exists(folder_ + "/" + chosen, ignored)) {
    // Only a disk of this box, never a path elsewhere that the file might name.
    image = folder_ + "/" + chosen;
  } else {
    image = highest();
  }
  if (marks && state_marks) chosen_ = Chosen{marks, state_marks, image};
  return image;
}

bool ImageBoxDrive::BoxUnchanged() {
  if (watch_ < 0) {
    // A watch put on now tells only of what comes after: this time the box is looked at.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 &&
        inotify_add_watch(watch_, folder_.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
      close(watch_);
      watch_ = -1;
    }
    proved_image_.reset();
    return false;
  }
  bool unchanged = true;
  bool watch_gone = false;
  // Asked how many bytes of events wait, the watch answers more cheaply than a read that
  // finds none: only events told are read.
  int waiting = 0;
  const bool none = ioctl(watch_, FIONREAD, &waiting) == 0 && waiting == 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; !none && (got = read(watch_, events, sizeof events)) > 0;) {
    unchanged = false;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & (IN_IGNORED | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
        watch_gone = true;
    }
  }
  // The folder itself went, or events were lost: a new watch, on the folder now at the path.
  if (watch_gone) {
    close(watch_);
    watch_ = -1;
  }
  if (!unchanged) proved_image_.reset();
  return unchanged && proved_image_.has_value();
}

std::string ImageBoxDrive::ImageForCall() {
  const bool unchanged = BoxUnchanged();
  cache_->watched = watch_ >= 0;
  cache_->asked = unchanged;
  return unchanged ? *proved_image_ : CurrentImage();
}

Error ImageBoxDrive::CallEnded(const std::string& image, Error error) {
  if (error == Error::kNone && watch_ >= 0)
    proved_image_ = image;
  else
    proved_image_.reset();
  return error;
}

Error ImageBoxDrive::Open(std::unique_ptr<Volume>& volume) {
  const std::string image = ImageForCall();
  if (image.empty()) return CallEnded(image, Error::kNotReady);
  return CallEnded(image, FatVolume::Open(image, volume, cache_));
}

Error ImageBoxDrive::Space(DiskSpace& space) {
  const std::string image = ImageForCall();
  if (image.empty()) return CallEnded(image, Error::kNotReady);
  return CallEnded(image, FatVolume::SpaceOf(image, *cache_, space));
}

std::string ImageBoxDrive::Describe() {
  std::string image = CurrentImage();
  return image.empty() ? "empty" : description_.Of(image, *cache_);
}

Error ImageBoxDrive::Sync() {
  // What another program did to the image while we held it must not pass for ours when the
  // identity is taken again as the lock goes.
  if (cache_->identity_behind && !BoxUnchanged()) cache_->Forget();
  return cache_->LetGo();
}

std::string ImageBoxDrive::HostRefusal() const { return TellRefusedWrite(*cache_); }

void ImageBoxDrive::SetVerify(std::optional<bool> verify) { cache_->verify = verify; }

std::uint64_t ImageBoxDrive::MediumFailureCount() const { return cache_->failures.count; }

std::string ImageBoxDrive::LastMediumFailure() const { return cache_->failures.last; }

bool ImageBoxDrive::Verifies() { return cache_->verify.value_or(false); }

bool ImageBoxDrive::InsertBlankDisk(std::string& why_not) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  // Another program may add a disk meanwhile: then take the number after that one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::vector<unsigned> numbers = Numbers();
    std::string image = ImagePath(numbers.empty() ? 1 : numbers.back() + 1);
    if (FormatBlankImage(image, size_, why_not)) return WriteState(FileNameOf(image), why_not);
    if (!std::filesystem::exists(image, ignored)) return false;
  }
  return false;
}

std::vector<DiskSlot> ImageBoxDrive::Disks() {
  const std::string current = CurrentImage();
  std::vector<DiskSlot> disks;
  for (const unsigned number : Numbers()) {
    const std::string path = ImagePath(number);
    disks.push_back(DiskSlot{FileNameOf(path), path, path == current});
  }
  return disks;
}

bool ImageBoxDrive::Insert(const DiskSlot& disk, std::string& why_not) {
  std::error_code ignored;
  if (DiskNumber(disk.name) == 0 || !std::filesystem::exists(folder_ + "/" + disk.name, ignored)) {
    why_not = disk.name + " is not in the box";
    return false;
  }
  return WriteState(disk.name, why_not);
}

bool ImageBoxDrive::Eject(std::string& why_not) { return WriteState(kEmptyDrive, why_not); }

bool ImageBoxDrive::WriteState(const std::string& in_drive, std::string& why_not) {
  // The disk that goes out has all its writes on it. The program still holds it: a disk
  // changed while the program works is not ready for it until it lets the disk go.
  cache_->Sync();
  // Each program writes its own new file: two of them never write into one another's.
  const std::string written = StatePath() + "." + std::to_string(getpid());
  {
    std::ofstream state(written, std::ios::trunc);
    state << in_drive << "\n";
    if (!state.flush()) {
      why_not = written + ": " + std::strerror(errno);
      return false;
    }
  }
  if (std::rename(written.c_str(), StatePath().c_str()) != 0) {
    why_not = StatePath() + ": " + std::strerror(errno);
    std::remove(written.c_str());
    return false;
  }
  return true;
}

}  // namespace dos
