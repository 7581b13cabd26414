// The FAT driver's second fuzz entry: the input is a sequence of operations (write, delete,
// make and remove directories, set read-only) on a blank 160K disk, checked against a plain
// model of what the disk must hold. A call fails exactly where DOS must refuse it (a missing
// parent, an existing or read-only name, a directory that is not empty) and may fail only
// for want of room otherwise; a failed call changes nothing; every file reads back as last
// written; in the end every directory lists what the model holds and fsck.fat finds the disk
// clean.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/fat/fat_volume.h"

extern char** environ;

namespace {

using dos::Error;
using dos::VolumePath;

void Require(bool holds) {
  if (!holds) std::abort();
}

// The directories there may be, root first, parents before children.
const VolumePath kDirectories[] = {{}, {"D1"}, {"D1", "D2"}, {"EXTRA.DIR"}};
const char* const kFileNames[] = {"F0", "F1.TXT", "LONGNAME.DAT", "X.Y"};

struct Model {
  std::set<VolumePath> directories = {{}};
  std::map<VolumePath, std::string> files;
  std::set<VolumePath> read_only;

  bool IsEmpty(const VolumePath& directory) const {
    const auto inside = [&](const VolumePath& path) {
      return path.size() == directory.size() + 1 &&
             std::equal(directory.begin(), directory.end(), path.begin());
    };
    for (const auto& [path, bytes] : files)
      if (inside(path)) return false;
    for (const VolumePath& path : directories)
      if (inside(path)) return false;
    return true;
  }
};

VolumePath Parent(const VolumePath& path) { return {path.begin(), path.end() - 1}; }

// fsck.fat, told to change nothing, finds the image clean.
bool FsckClean(const std::string& image) {
  const char* argv[] = {"/sbin/fsck.fat", "-n", image.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  Require(spawned == 0);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the file reads as matches the model: its bytes, or no such file.
void RequireFileAsModel(dos::Volume& volume, const Model& model, const VolumePath& path) {
  std::string bytes;
  const Error error = volume.ReadFile(path, bytes);
  const auto file = model.files.find(path);
  if (file == model.files.end()) {
    Require(error != Error::kNone);
  } else {
    Require(error == Error::kNone && bytes == file->second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("fat_operations_fuzz", MFD_CLOEXEC);
  Require(fd >= 0);
  const std::string blank = dos::BlankImage(dos::DiskSize::k160K);
  Require(pwrite(fd, blank.data(), blank.size(), 0) == static_cast<ssize_t>(blank.size()));
  // A path another process can open too, for fsck.fat.
  const std::string image = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  dos::FatVolume volume(image);
  Model model;

  for (std::size_t at = 0; at + 3 <= size; at += 3) {
    const std::uint8_t kind = data[at] % 5, which = data[at + 1], amount = data[at + 2];
    const VolumePath& directory = kDirectories[which % std::size(kDirectories)];
    VolumePath file = directory;
    file.push_back(kFileNames[(which / 4) % std::size(kFileNames)]);
    const bool parent_there = model.directories.count(directory) == 1;
    const bool read_only = model.read_only.count(file) == 1;
    switch (kind) {
      case 0: {  // write a file of up to 24 KiB
        std::string bytes(std::size_t{amount} * 97, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + at);
        const Error error = volume.WriteFile(file, bytes, dos::DosStamp{});
        if (!parent_there || read_only) Require(error != Error::kNone);
        if (error == Error::kNone) model.files[file] = bytes;
        RequireFileAsModel(volume, model, file);
        break;
      }
      case 1: {  // delete a file
        const Error error = volume.DeleteFile(file);
        Require((error == Error::kNone) == (model.files.count(file) == 1 && !read_only));
        if (error == Error::kNone) model.files.erase(file);
        RequireFileAsModel(volume, model, file);
        break;
      }
      case 2: {  // make a directory
        if (directory.empty()) break;
        const Error error = volume.MakeDirectory(directory, dos::DosStamp{});
        if (model.directories.count(Parent(directory)) == 0 ||
            model.directories.count(directory) == 1)
          Require(error != Error::kNone);
        if (error == Error::kNone) model.directories.insert(directory);
        break;
      }
      case 3: {  // remove a directory
        if (directory.empty()) break;
        const Error error = volume.RemoveDirectory(directory);
        Require((error == Error::kNone) ==
                (model.directories.count(directory) == 1 && model.IsEmpty(directory)));
        if (error == Error::kNone) model.directories.erase(directory);
        break;
      }
      case 4: {  // read-only on or off
        const bool set = (amount & 1) != 0;
        const Error error = volume.SetAttributes(file, set ? dos::attribute::kReadOnly : 0);
        Require((error == Error::kNone) == (model.files.count(file) == 1));
        if (error == Error::kNone && set) model.read_only.insert(file);
        if (error == Error::kNone && !set) model.read_only.erase(file);
        break;
      }
    }
  }

  for (const VolumePath& directory : kDirectories) {
    std::vector<dos::DirEntry> entries;
    if (model.directories.count(directory) == 0) {
      Require(volume.List(directory, entries) != Error::kNone);
      continue;
    }
    Require(volume.List(directory, entries) == Error::kNone);
    std::set<std::string> listed;
    for (const dos::DirEntry& entry : entries)
      if (entry.name != "." && entry.name != "..") Require(listed.insert(entry.FullName()).second);
    std::set<std::string> expected;
    for (const auto& [path, bytes] : model.files)
      if (Parent(path) == directory) expected.insert(path.back());
    for (const VolumePath& path : model.directories)
      if (!path.empty() && Parent(path) == directory) expected.insert(path.back());
    Require(listed == expected);
  }
  for (const auto& [path, bytes] : model.files) RequireFileAsModel(volume, model, path);
  // The free space the volume kept from call to call is what a count of the FAT gives.
  dos::DiskSpace kept, counted;
  Require(volume.Space(kept) == Error::kNone);
  Require(dos::FatVolume(image).Space(counted) == Error::kNone);
  Require(kept.free_clusters == counted.free_clusters);
  Require(FsckClean(image));
  close(fd);
  return 0;
}
