// COMMAND.COM's fuzz entry: any command tail, run as a program runs the interpreter, on a PC
// whose C: and A: are FAT images (memory files) holding a few files and folders and whose
// D: is a host folder. The interpreter must never crash or hang, and nothing beside D:'s
// folder may change, whatever paths and redirections the line names.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/console/headless.h"
#include "platform/dos.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/system.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

void Require(bool holds) {
  if (!holds) std::abort();
}

// A memory file holding the bytes, named by its /proc path.
class MemoryImage {
 public:
  explicit MemoryImage(const std::string& bytes)
      : fd_(memfd_create("command_line_fuzz", MFD_CLOEXEC)) {
    Require(fd_ >= 0 &&
            pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
  ~MemoryImage() { close(fd_); }
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  std::string Bytes() const {
    std::string bytes(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    Require(pread(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return bytes;
  }

 private:
  int fd_;
};

// A 360K disk with files in the root, in a folder and a folder below it.
const std::string& DiskWithFiles() {
  static const std::string bytes = [] {
    const MemoryImage image(dos::BlankImage(dos::DiskSize::k360K));
    dos::FatVolume volume(image.path());
    const dos::DosStamp stamp = dos::DosStamp::From(1991, 5, 2, 9, 20, 0);
    Require(volume.WriteFile({"README.TXT"}, "read me\r\n", stamp) == dos::Error::kNone);
    Require(volume.MakeDirectory({"DOCS"}, stamp) == dos::Error::kNone);
    Require(volume.MakeDirectory({"DOCS", "OLD"}, stamp) == dos::Error::kNone);
    Require(volume.WriteFile({"DOCS", "LETTER.DOC"}, std::string(3000, 'l'), stamp) ==
            dos::Error::kNone);
    Require(volume.WriteFile({"DOCS", "OLD", "NOTE"}, "note", stamp) == dos::Error::kNone);
    return image.Bytes();
  }();
  return bytes;
}

// A folder for drive D: beside a file that must never change.
struct HostFolders {
  fs::path top = fs::temp_directory_path() / ("command_line_fuzz." + std::to_string(getpid()));
  fs::path drive = top / "D";
  fs::path outside = top / "OUTSIDE.TXT";
  HostFolders() {
    fs::create_directories(drive);
    std::FILE* file = std::fopen(outside.c_str(), "w");
    Require(file != nullptr && std::fputs("outside\n", file) >= 0 && std::fclose(file) == 0);
  }
  ~HostFolders() { fs::remove_all(top); }

  void Reset() const {
    for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
    fs::create_directory(drive / "SUB");
    std::FILE* file = std::fopen((drive / "SUB" / "IN.TXT").c_str(), "w");
    Require(file != nullptr && std::fclose(file) == 0);
  }
  void RequireOutsideKept() const {
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(top)) {
      (void)entry;
      ++entries;
    }
    Require(entries == 2 && fs::file_size(outside) == 8 &&
            fs::is_directory(fs::symlink_status(drive)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const HostFolders folders;
  folders.Reset();
  dos::System system;
  const MemoryImage disk_c(DiskWithFiles()), disk_a(dos::BlankImage(dos::DiskSize::k160K));
  system.SetDrive('C', std::make_unique<dos::ImageDrive>(disk_c.path()));
  system.SetDrive('A', std::make_unique<dos::ImageDrive>(disk_a.path()));
  system.SetDrive('D', dos::MakeFolderDrive(folders.drive.string()));
  system.SetProgram("C:\\COMMAND.COM", {dos::ProgramSpec::Kind::kCommand, {}});
  system.SetFixedDate(dos::DosDate{1992, 1, 5, 0});
  pc::HeadlessFrontEnd front_end;
  pc::Machine machine;
  machine.front_end = &front_end;
  machine.dos = &system;
  const Text<255> tail(std::string_view(reinterpret_cast<const char*>(data), size));
  pc::RunProgram(machine, [&tail] { RunChild("C:\\COMMAND.COM", tail); });
  folders.RequireOutsideKept();
  Require(disk_c.Bytes().size() == DiskWithFiles().size() && disk_a.Bytes().size() == 163840);
  return 0;
}
