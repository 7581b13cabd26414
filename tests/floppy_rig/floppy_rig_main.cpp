// floppy_rig: a floppy drive for tests, as a FUSE file system. It serves the image files of a
// folder (the disks) under a mount point with direct I/O, so that a loop device attached to
// one of them (`losetup --direct-io=on`) hands every request of the programs to the rig in
// their order and at their size. The rig can fail chosen sectors, lose writes, take a disk out
// of the drive and put another in, and take the time a real drive takes.
//
//   floppy_rig [--timing 360K|720K|1.44M] DISK_FOLDER MOUNT_POINT
//
// It runs in the foreground until unmounted (fusermount3 -u MOUNT_POINT) or sent SIGTERM, and
// then writes what the drive spent on standard error. It is told what to do by lines written
// to MOUNT_POINT/control (a bad line fails the write with EINVAL):
//
//   timing off|360K|720K|1.44M      the drive's geometry and speed, or instant
//   fail DISK FIRST[-LAST] read|write|both    those sectors fail with EIO
//   lose DISK FIRST[-LAST]          writes there are reported done and keep the old bytes
//   pull DISK [after N] [DEVICE NEXT]
//       after N more writes to DISK (at once without "after") the disk is out of the drive:
//       every request to it fails; with DEVICE and NEXT, the loop device DEVICE is then
//       attached to the disk NEXT of the mount as soon as the programs have let go of it
//   heal DISK                       DISK is whole again and back in the drive
//   reset                           the counts start again
//
// MOUNT_POINT/stats tells the counts: a line "drive requests=R busy_us=U" and one line per
// disk that was used, "DISK reads=R writes=W failed=F lost=L".
#define FUSE_USE_VERSION 314

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/floppy_rig/drive_timing.h"

namespace {

using floppy_rig::Clock;
using floppy_rig::DriveTiming;
using floppy_rig::Geometry;
using floppy_rig::GeometryNamed;
using floppy_rig::Micros;

constexpr std::uint64_t kSectorBytes = 512;
constexpr const char* kControl = "control";
constexpr const char* kStats = "stats";

struct SectorRange {
  std::uint64_t first = 0, last = 0;
  bool Holds(std::uint64_t sector) const { return sector >= first && sector <= last; }
};

struct Counts {
  std::uint64_t reads = 0, writes = 0, failed = 0, lost = 0;
};

struct Disk {
  std::vector<SectorRange> bad_reads, bad_writes, lost_writes;
  bool out = false;
  std::optional<std::uint64_t> writes_until_out;
  std::string swap_device, swap_next;
  Counts counts;
};

struct Rig {
  std::string folder;
  std::string mount_point;
  std::mutex lock;  // one request at a time, as a drive serves them
  DriveTiming timing{Clock::now()};
  std::map<std::string, Disk> disks;
  std::uint64_t requests = 0;
  std::int64_t busy_us = 0;
};

Rig* rig = nullptr;

bool Covered(const std::vector<SectorRange>& ranges, std::uint64_t sector) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const SectorRange& range) { return range.Holds(sector); });
}

// Runs losetup with the arguments; true when it succeeded.
bool Losetup(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    std::string program = "losetup";
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    execvp("losetup", argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes the disk out of the loop device and puts `next` in: the device lets go of the old one
// only when the last program holding it closes it, and only then takes the new one.
void SwapInBackground(std::string device, std::string next) {
  std::thread([device = std::move(device), next = std::move(next)] {
    Losetup({"-d", device});
    const std::string path = rig->mount_point + "/" + next;
    for (int tried = 0; tried < 30'000; ++tried) {
      if (Losetup({"--direct-io=on", device, path})) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "floppy_rig: could not put %s into %s\n", next.c_str(), device.c_str());
  }).detach();
}

std::optional<SectorRange> RangeOf(const std::string& text) {
  SectorRange range;
  char dash = 0;
  std::istringstream in(text);
  if (!(in >> range.first)) return std::nullopt;
  range.last = range.first;
  if (in >> dash && (dash != '-' || !(in >> range.last))) return std::nullopt;
  if (range.last < range.first) return std::nullopt;
  return range;
}

// One control line; false when it means nothing.
bool Obey(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return true;
  const std::string& verb = words[0];
  if (verb == "timing" && words.size() == 2) {
    if (words[1] == "off") {
      rig->timing.Set(std::nullopt);
      return true;
    }
    const std::optional<Geometry> geometry = GeometryNamed(words[1]);
    if (!geometry) return false;
    rig->timing.Set(geometry);
    return true;
  }
  if (verb == "reset" && words.size() == 1) {
    rig->requests = 0;
    rig->busy_us = 0;
    for (auto& [name, disk] : rig->disks) disk.counts = Counts();
    return true;
  }
  if (words.size() < 2) return false;
  Disk& disk = rig->disks[words[1]];
  if (verb == "fail" && words.size() == 4) {
    const std::optional<SectorRange> range = RangeOf(words[2]);
    if (!range || (words[3] != "read" && words[3] != "write" && words[3] != "both")) return false;
    if (words[3] != "write") disk.bad_reads.push_back(*range);
    if (words[3] != "read") disk.bad_writes.push_back(*range);
    return true;
  }
  if (verb == "lose" && words.size() == 3) {
    const std::optional<SectorRange> range = RangeOf(words[2]);
    if (!range) return false;
    disk.lost_writes.push_back(*range);
    return true;
  }
  if (verb == "heal" && words.size() == 2) {
    const Counts counts = disk.counts;
    disk = Disk();
    disk.counts = counts;
    return true;
  }
  if (verb == "pull") {
    std::size_t at = 2;
    std::uint64_t after = 0;
    if (words.size() > at + 1 && words[at] == "after") {
      try {
        after = std::stoull(words[at + 1]);
      } catch (const std::exception&) {
        return false;
      }
      at += 2;
    }
    if (words.size() != at && words.size() != at + 2) return false;
    if (words.size() == at + 2) {
      disk.swap_device = words[at];
      disk.swap_next = words[at + 1];
    }
    disk.writes_until_out = after;
    if (after == 0) {
      disk.out = true;
      disk.writes_until_out.reset();
      if (!disk.swap_device.empty()) SwapInBackground(disk.swap_device, disk.swap_next);
    }
    return true;
  }
  return false;
}

std::string StatsText() {
  std::ostringstream out;
  out << "drive requests=" << rig->requests << " busy_us=" << rig->busy_us << "\n";
  for (const auto& [name, disk] : rig->disks) {
    out << name << " reads=" << disk.counts.reads << " writes=" << disk.counts.writes
        << " failed=" << disk.counts.failed << " lost=" << disk.counts.lost << "\n";
  }
  return out.str();
}

bool IsImage(const char* path) {
  return path[0] == '/' && std::strchr(path + 1, '/') == nullptr && std::strcmp(path, "/") != 0 &&
         std::strcmp(path + 1, kControl) != 0 && std::strcmp(path + 1, kStats) != 0;
}

std::string BackingPath(const char* path) { return rig->folder + path; }

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  if (std::strcmp(path, "/") == 0) {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path + 1, kControl) == 0 || std::strcmp(path + 1, kStats) == 0) {
    info->st_mode = S_IFREG | (std::strcmp(path + 1, kControl) == 0 ? 0200 : 0444);
    info->st_nlink = 1;
    return 0;
  }
  if (!IsImage(path)) return -ENOENT;
  return lstat(BackingPath(path).c_str(), info) == 0 ? 0 : -errno;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, kControl, nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, kStats, nullptr, 0, FUSE_FILL_DIR_PLUS);
  if (DIR* folder = opendir(rig->folder.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_type == DT_REG) fill(buffer, entry->d_name, nullptr, 0, FUSE_FILL_DIR_PLUS);
    }
    closedir(folder);
  }
  return 0;
}

// The stats file is a snapshot taken when it is opened; the control file takes lines.
struct OpenFile {
  int fd = -1;
  std::string name;
  std::string snapshot;
  bool control = false;
};

int Open(const char* path, fuse_file_info* info) {
  auto file = std::make_unique<OpenFile>();
  if (std::strcmp(path + 1, kStats) == 0) {
    std::lock_guard guard(rig->lock);
    file->snapshot = StatsText();
  } else if (std::strcmp(path + 1, kControl) == 0) {
    file->control = true;
  } else if (IsImage(path)) {
    file->fd = open(BackingPath(path).c_str(), (info->flags & O_ACCMODE) | O_CLOEXEC);
    if (file->fd < 0) return -errno;
    file->name = path + 1;
  } else {
    return -ENOENT;
  }
  info->direct_io = 1;
  info->keep_cache = 0;
  info->fh = reinterpret_cast<std::uint64_t>(file.release());
  return 0;
}

int Release(const char*, fuse_file_info* info) {
  auto* file = reinterpret_cast<OpenFile*>(info->fh);
  if (file->fd >= 0) close(file->fd);
  delete file;
  return 0;
}

// Waits, as the drive does, until the request would be done.
void TakeTheTime(std::uint64_t offset, std::size_t size) {
  const Clock::time_point now = Clock::now();
  const std::uint64_t first = offset / kSectorBytes;
  const std::uint64_t count = (offset + size + kSectorBytes - 1) / kSectorBytes - first;
  const Clock::time_point done = rig->timing.Serve(first, count, now);
  ++rig->requests;
  rig->busy_us += std::chrono::duration_cast<Micros>(done - now).count();
  std::this_thread::sleep_until(done);
}

int Read(const char*, char* bytes, std::size_t size, off_t offset, fuse_file_info* info) {
  auto* file = reinterpret_cast<OpenFile*>(info->fh);
  if (file->control) return -EACCES;
  if (file->fd < 0) {
    if (static_cast<std::size_t>(offset) >= file->snapshot.size()) return 0;
    const std::size_t count = std::min(size, file->snapshot.size() - offset);
    std::memcpy(bytes, file->snapshot.data() + offset, count);
    return static_cast<int>(count);
  }
  std::lock_guard guard(rig->lock);
  Disk& disk = rig->disks[file->name];
  ++disk.counts.reads;
  TakeTheTime(static_cast<std::uint64_t>(offset), size);
  const std::uint64_t first = static_cast<std::uint64_t>(offset) / kSectorBytes;
  for (std::uint64_t sector = first; sector * kSectorBytes < offset + size; ++sector) {
    if (disk.out || Covered(disk.bad_reads, sector)) {
      ++disk.counts.failed;
      return -EIO;
    }
  }
  const ssize_t moved = pread(file->fd, bytes, size, offset);
  return moved < 0 ? -errno : static_cast<int>(moved);
}

// Writes the sectors that take the bytes and keeps the old bytes of those that lose them.
int WriteSectors(int fd, const char* bytes, std::size_t size, off_t offset, Disk& disk) {
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
    const std::uint64_t sector = at / kSectorBytes;
    const std::size_t piece = std::min<std::size_t>(size - done, (sector + 1) * kSectorBytes - at);
    if (Covered(disk.bad_writes, sector)) {
      ++disk.counts.failed;
      return -EIO;
    }
    if (Covered(disk.lost_writes, sector)) {
      ++disk.counts.lost;
    } else if (pwrite(fd, bytes + done, piece, static_cast<off_t>(at)) !=
               static_cast<ssize_t>(piece)) {
      return -EIO;
    }
    done += piece;
  }
  return static_cast<int>(size);
}

int Write(const char*, const char* bytes, std::size_t size, off_t offset, fuse_file_info* info) {
  auto* file = reinterpret_cast<OpenFile*>(info->fh);
  if (file->control) {
    std::lock_guard guard(rig->lock);
    std::istringstream lines(std::string(bytes, size));
    for (std::string line; std::getline(lines, line);) {
      if (!Obey(line)) return -EINVAL;
    }
    return static_cast<int>(size);
  }
  if (file->fd < 0) return -EACCES;
  std::lock_guard guard(rig->lock);
  Disk& disk = rig->disks[file->name];
  ++disk.counts.writes;
  TakeTheTime(static_cast<std::uint64_t>(offset), size);
  if (disk.out) {
    ++disk.counts.failed;
    return -EIO;
  }
  const int result = WriteSectors(file->fd, bytes, size, offset, disk);
  if (disk.writes_until_out && --*disk.writes_until_out == 0) {
    disk.out = true;
    disk.writes_until_out.reset();
    if (!disk.swap_device.empty()) SwapInBackground(disk.swap_device, disk.swap_next);
  }
  return result;
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
  if (std::strcmp(path + 1, kControl) == 0) return 0;  // `echo ... > control` truncates first
  if (!IsImage(path)) return -EACCES;
  return truncate(BackingPath(path).c_str(), size) == 0 ? 0 : -errno;
}

int Flush(const char*, fuse_file_info*) { return 0; }

int Fsync(const char*, int, fuse_file_info* info) {
  auto* file = reinterpret_cast<OpenFile*>(info->fh);
  return file->fd >= 0 && fdatasync(file->fd) != 0 ? -errno : 0;
}

void* Init(fuse_conn_info* connection, fuse_config* config) {
  connection->max_write = 1 << 20;
  config->direct_io = 1;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int Usage() {
  std::fprintf(stderr,
               "usage: floppy_rig [--timing 360K|720K|1.44M] DISK_FOLDER MOUNT_POINT\n"
               "  then write commands to MOUNT_POINT/control, read MOUNT_POINT/stats\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Rig state;
  rig = &state;
  std::vector<std::string> places;
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    if (argument == "--timing" && at + 1 < argc) {
      if (!Obey(std::string("timing ") + argv[++at])) return Usage();
    } else if (argument.starts_with("-")) {
      return Usage();
    } else {
      places.push_back(argument);
    }
  }
  if (places.size() != 2) return Usage();
  char* folder = realpath(places[0].c_str(), nullptr);
  char* mount_point = realpath(places[1].c_str(), nullptr);
  if (folder == nullptr || mount_point == nullptr) {
    std::fprintf(stderr, "floppy_rig: %s\n", std::strerror(errno));
    return 1;
  }
  state.folder = folder;
  state.mount_point = mount_point;
  std::free(folder);
  std::free(mount_point);

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.release = Release;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.flush = Flush;
  operations.fsync = Fsync;
  operations.init = Init;
  // Foreground and one thread: the drive serves one request at a time, in the order they come.
  std::string name = "floppy_rig";
  std::string foreground = "-f", single = "-s", options = "-o", fs_name = "fsname=floppy_rig";
  std::vector<char*> fuse_argv = {name.data(),    foreground.data(), single.data(),
                                  options.data(), fs_name.data(),    state.mount_point.data()};
  const int result =
      fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &operations, nullptr);
  std::fprintf(stderr, "floppy_rig: %llu requests, busy %lld ms\n",
               static_cast<unsigned long long>(state.requests),
               static_cast<long long>(state.busy_us / 1000));
  return result;
}
