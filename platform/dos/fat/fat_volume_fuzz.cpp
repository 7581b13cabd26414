// The FAT driver's fuzz entry: the input is the first bytes of a disk image, padded with
// zeros to the size its boot sector gives (up to 4 MiB), so that short inputs reach FAT16
// disks too. The driver mounts it, walks every directory, reads every file, writes, makes
// and deletes files and a directory tree, and must never crash, hang or change the image's
// size; what it says it wrote it must read back, and what it says it deleted is gone; at the
// end it empties the whole disk.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/fat_volume.h"

namespace {

constexpr std::uint64_t kMostPadded = 4 << 20;
constexpr std::size_t kMostDirectories = 64;
constexpr std::size_t kDeepest = 8;

void Require(bool holds) {
  if (!holds) std::abort();
}

// The disk size the boot sector gives: bytes per sector times the 16- or 32-bit count.
std::uint64_t DescribedSize(const std::uint8_t* data, std::size_t size) {
  // A short input is its boot sector's first bytes, the rest zeros.
  std::uint8_t sector[dos::fat::kBootSectorSize] = {};
  if (size > 0) std::memcpy(sector, data, std::min(size, sizeof sector));
  const dos::fat::BootParameters boot = dos::fat::DecodeBootParameters(sector);
  const std::uint64_t sectors =
      boot.small_total_sectors != 0 ? boot.small_total_sectors : boot.large_total_sectors;
  return sectors * boot.bytes_per_sector;
}

class FuzzedImage {
 public:
  FuzzedImage(const std::uint8_t* data, std::size_t size) {
    fd_ = memfd_create("fat_volume_fuzz", MFD_CLOEXEC);
    Require(fd_ >= 0);
    const std::uint64_t described = DescribedSize(data, size);
    size_ = described > size && described <= kMostPadded ? described : size;
    Require(ftruncate(fd_, static_cast<off_t>(size_)) == 0);
    Require(pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~FuzzedImage() { close(fd_); }
  FuzzedImage(const FuzzedImage&) = delete;
  FuzzedImage& operator=(const FuzzedImage&) = delete;

  const std::string& path() const { return path_; }
  void RequireSizeKept() const {
    struct stat info {};
    Require(fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == size_);
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
};

struct Walked {
  std::vector<dos::VolumePath> directories;
  std::vector<dos::VolumePath> files;
};

// Every directory the root leads to, breadth first, as far as the bounds go: a disk may
// hold cycles and any number of entries.
Walked Walk(dos::Volume& volume) {
  Walked walked;
  walked.directories.push_back({});
  for (std::size_t next = 0; next < walked.directories.size(); ++next) {
    const dos::VolumePath directory = walked.directories[next];
    std::vector<dos::DirEntry> entries;
    if (volume.List(directory, entries) != dos::Error::kNone) continue;
    for (const dos::DirEntry& entry : entries) {
      if (entry.name == "." || entry.name == ".." || entry.IsLabel()) continue;
      dos::VolumePath path = directory;
      path.push_back(entry.FullName());
      if (!entry.IsDirectory()) {
        walked.files.push_back(std::move(path));
      } else if (walked.directories.size() < kMostDirectories && path.size() <= kDeepest) {
        walked.directories.push_back(std::move(path));
      }
    }
  }
  return walked;
}

// How many entries of its directory carry the path's name: a damaged disk may hold two.
std::size_t EntriesNamed(dos::Volume& volume, const dos::VolumePath& path) {
  std::vector<dos::DirEntry> entries;
  if (path.empty() || volume.List({path.begin(), path.end() - 1}, entries) != dos::Error::kNone)
    return 0;
  std::size_t count = 0;
  for (const dos::DirEntry& entry : entries) count += entry.FullName() == path.back() ? 1 : 0;
  return count;
}

// A delete that succeeds takes exactly one entry away.
void DeleteFile(dos::Volume& volume, const dos::VolumePath& path) {
  const std::size_t before = EntriesNamed(volume, path);
  if (volume.DeleteFile(path) == dos::Error::kNone)
    Require(EntriesNamed(volume, path) + 1 == before);
}

// Deletes a directory with everything in it, as far as the driver lets it.
void DeleteTree(dos::Volume& volume, const dos::VolumePath& directory, std::size_t depth) {
  std::vector<dos::DirEntry> entries;
  if (depth > kDeepest || volume.List(directory, entries) != dos::Error::kNone) return;
  for (const dos::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == ".." || entry.IsLabel()) continue;
    dos::VolumePath path = directory;
    path.push_back(entry.FullName());
    volume.SetAttributes(path, entry.attributes & dos::attribute::kDirectory);
    if (entry.IsDirectory()) {
      DeleteTree(volume, path, depth + 1);
    } else {
      DeleteFile(volume, path);
    }
  }
  const std::size_t before = EntriesNamed(volume, directory);
  if (volume.RemoveDirectory(directory) == dos::Error::kNone)
    Require(EntriesNamed(volume, directory) + 1 == before);
}

// A write that succeeds reads back byte for byte.
void WriteAndReadBack(dos::Volume& volume, const dos::VolumePath& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  if (volume.WriteFile(path, bytes, dos::DosStamp{}) != dos::Error::kNone) return;
  std::string read;
  Require(volume.ReadFile(path, read) == dos::Error::kNone && read == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzedImage image(data, size);
  dos::InspectDisk(image.path());
  std::unique_ptr<dos::Volume> volume;
  if (dos::FatVolume::Open(image.path(), volume) != dos::Error::kNone) return 0;
  dos::DiskSpace space;
  std::string label;
  volume->Space(space);
  volume->ReadLabel(label);

  const Walked walked = Walk(*volume);
  for (const dos::VolumePath& file : walked.files) {
    std::string bytes;
    dos::DirEntry entry;
    if (volume->ReadFile(file, bytes) == dos::Error::kNone &&
        volume->Stat(file, entry) == dos::Error::kNone)
      Require(bytes.size() == entry.size);
  }
  image.RequireSizeKept();

  WriteAndReadBack(*volume, {"FUZZ.TXT"}, 1500);
  if (volume->MakeDirectory({"FUZZDIR"}, {}) == dos::Error::kNone)
    WriteAndReadBack(*volume, {"FUZZDIR", "IN.BIN"}, 3000);
  if (!walked.files.empty()) WriteAndReadBack(*volume, walked.files.front(), 700);
  image.RequireSizeKept();

  if (walked.directories.size() > 1) DeleteTree(*volume, walked.directories[1], 0);
  DeleteTree(*volume, {"FUZZDIR"}, 0);
  if (!walked.files.empty()) DeleteFile(*volume, walked.files.back());
  Walk(*volume);
  image.RequireSizeKept();

  // Emptying the whole disk in one walk, as KWIPE does: when it succeeds, only the label is left
  // (and entries named "." or "..", which a damaged root may hold and no walk takes).
  dos::TreeStop stop;
  if (volume->RemoveTree(
          {}, [](const dos::VolumePath&, std::size_t) {}, stop) == dos::Error::kNone) {
    std::vector<dos::DirEntry> entries;
    Require(volume->List({}, entries) == dos::Error::kNone);
    for (const dos::DirEntry& entry : entries)
      Require(entry.IsLabel() || entry.name == "." || entry.name == "..");
  }
  image.RequireSizeKept();
  return 0;
}
