// What DOS sees in a drive: a volume of 8.3-named files and directories. A FAT image or
// floppy device and a host folder are the two kinds of volume.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// DOS error numbers as the programs' run-time errors report them; 150 + a critical-error
// code for device errors.
enum class Error : int {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,  // also: a full root directory, a read-only file, a non-empty directory
  kInvalidDrive = 15,
  kDiskFull = 39,
  kWriteProtected = 150,
  kNotReady = 152,
  kDataError = 154,
  kSectorNotFound = 158,
  kOutOfPaper = 159,
  kWriteFault = 160,
  kReadFault = 161,
  kGeneralFailure = 162,
};

inline int Number(Error error) { return static_cast<int>(error); }

namespace attribute {
inline constexpr std::uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolumeLabel = 0x08,
                              kDirectory = 0x10, kArchive = 0x20;
}

// A DOS date and time as the directory stores them.
struct DosStamp {
  std::uint16_t date = (1 << 5) | 1;  // 1980-01-01
  std::uint16_t time = 0;
  static DosStamp From(int year, int month, int day, int hour, int minute, int second);
  int Year() const { return 1980 + (date >> 9); }
  int Month() const { return (date >> 5) & 15; }
  int Day() const { return date & 31; }
  int Hour() const { return time >> 11; }
  int Minute() const { return (time >> 5) & 63; }
  int Second() const { return (time & 31) * 2; }
  bool operator==(const DosStamp&) const = default;
};

struct DirEntry {
  std::string name;       // base name in capitals, 1 to 8 characters; "." and ".." as such
  std::string extension;  // 0 to 3 characters in capitals
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  DosStamp stamp;
  // "NAME.EXT", or "NAME" when there is no extension.
  std::string FullName() const { return extension.empty() ? name : name + "." + extension; }
  bool IsDirectory() const { return (attributes & attribute::kDirectory) != 0; }
  bool IsLabel() const { return (attributes & attribute::kVolumeLabel) != 0; }
};

// The geometry DOS function 36h reports.
struct DiskSpace {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t total_clusters = 0;
  std::uint32_t free_clusters = 0;
};

// A path inside one volume: the 8.3 names ("NAME.EXT" or "NAME", capitals) from the root
// down. The empty path is the root directory.
using VolumePath = std::vector<std::string>;

// Where removing a tree stopped: the entry that could not be removed, or the directory that
// could not be read.
struct TreeStop {
  VolumePath path;
  bool reading = false;
};
// Told each path of a tree once it is gone. From one call to the next the path loses names
// at its end and gains others: `kept` is how many names at its front stayed (the first time,
// those of the directory the removal began in), so that what is made of the path need not be
// made again from its start.
using TreeRemoved = std::function<void(const VolumePath& path, std::size_t kept)>;

// Where a removal of a tree is: the path it holds, which it tells as each entry goes, and
// where it stopped.
class TreePath {
 public:
  TreePath(const VolumePath& directory, const TreeRemoved& removed, TreeStop& stop)
      : path_(directory), kept_(directory.size()), removed_(removed), stop_(stop) {}
  const VolumePath& path() const { return path_; }
  void Enter(std::string name) { path_.push_back(std::move(name)); }
  // The entry at the path is gone: it is told, and the path is its directory's again.
  void Gone();
  // The path is its directory's again, the entry at it not told (it is told later, when it
  // is gone: entered again, then Gone).
  void Leave() {
    path_.pop_back();
    kept_ = std::min(kept_, path_.size());
  }
  // The removal stops at the path: the error is the answer.
  Error Stop(Error error, bool reading);

 private:
  VolumePath path_;
  std::size_t kept_;  // the shortest the path was since the last one told
  const TreeRemoved& removed_;
  TreeStop& stop_;
};

class Volume {
 public:
  virtual ~Volume() = default;
  virtual Error Space(DiskSpace& space) = 0;
  // kWriteProtected when the volume refuses writes, found without writing anything.
  virtual Error CheckWritable() = 0;
  // The volume label, empty when there is none.
  virtual Error ReadLabel(std::string& label) = 0;
  // The entries of a directory in directory order; "." and ".." of a subdirectory and a
  // volume label entry of the root included. Long-name entries never appear.
  virtual Error List(const VolumePath& directory, std::vector<DirEntry>& entries) = 0;
  virtual Error Stat(const VolumePath& path, DirEntry& entry) = 0;
  virtual Error ReadFile(const VolumePath& path, std::string& bytes) = 0;
  // Creates the file or replaces what it holds, stamped and with the archive bit. A failure
  // (disk full, directory full, read-only file) leaves no partial file behind.
  virtual Error WriteFile(const VolumePath& path, std::string_view bytes, DosStamp stamp) = 0;
  // Writes a file as DOS writes a redirection target: created, or written over where it
  // stands, stamped. A failure may leave it partly written. A volume whose WriteFile already
  // writes in place need not offer anything else.
  virtual Error WriteInPlace(const VolumePath& path, std::string_view bytes, DosStamp stamp) {
    return WriteFile(path, bytes, stamp);
  }
  virtual Error DeleteFile(const VolumePath& path) = 0;
  virtual Error MakeDirectory(const VolumePath& path, DosStamp stamp) = 0;
  // Removes an empty directory.
  virtual Error RemoveDirectory(const VolumePath& path) = 0;
  // Sets the read-only, hidden, system and archive bits of a file or directory.
  virtual Error SetAttributes(const VolumePath& path, std::uint8_t attributes) = 0;
  // Removes every file and directory below the directory, whatever their attributes, in
  // directory order, each directory's contents before the directory; a volume label stays.
  // Stops at the first entry that cannot be read or removed, which `stop` names. Nothing
  // recurses, however deep the tree. This one goes through the calls above, each of which
  // finds its path again; a volume that can walk a tree in place does better.
  virtual Error RemoveTree(const VolumePath& directory, const TreeRemoved& removed, TreeStop& stop);

 protected:
  // Asked by the walk above of each directory before it goes in: a volume whose entries may
  // lead to a directory that is not its own (a host folder's link to a folder elsewhere)
  // removes such an entry as it stands, leaving what it leads to, and answers true with the
  // removal's error in `error`.
  virtual bool RemovedAsLink(const VolumePath& path, Error& error);
};

}  // namespace dos
