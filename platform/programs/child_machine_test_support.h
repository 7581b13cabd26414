// A headless PC for the child programs' tests: DOS with the builtin programs at their usual
// places, folder drives in a scratch folder, and the screen as lines of text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/headless.h"
#include "platform/dos.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/machine_file.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "tests/oracle/oracle_tools.h"

namespace programs_test {

struct ChildMachine {
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  dos::System system;
  oracle::ScratchFolder scratch;

  ChildMachine() { Connect(); }
  // With the scratch folder under `base` (a tmpfs, a disk).
  explicit ChildMachine(const std::string& base) : scratch(base) { Connect(); }

  // The host folder behind a folder drive.
  std::string Folder(char letter) const { return scratch.File(std::string(1, letter)); }
  void AddFolderDrive(char letter) {
    std::filesystem::create_directories(Folder(letter));
    system.SetDrive(letter, dos::MakeFolderDrive(Folder(letter)));
  }

  // A drive holding a blank image of ours; gives the image file.
  std::string AddImageDrive(char letter, dos::DiskSize size) {
    std::string image = scratch.File(std::string(1, letter) + ".img");
    std::string error;
    EXPECT_TRUE(dos::FormatBlankImage(image, size, error)) << error;
    system.SetDrive(letter, std::make_unique<dos::ImageDrive>(image));
    return image;
  }

  // Files and directories put on a drive through its volume, as DOS would write them.
  dos::Error Write(char drive, const dos::VolumePath& path, const std::string& bytes,
                   dos::DosStamp stamp = dos::DosStamp::From(1991, 5, 2, 9, 20, 0)) {
    std::unique_ptr<dos::Volume> volume;
    dos::Error error = system.OpenVolume(drive, volume);
    return error == dos::Error::kNone ? volume->WriteFile(path, bytes, stamp) : error;
  }
  dos::Error MakeDirectory(char drive, const dos::VolumePath& path,
                           dos::DosStamp stamp = dos::DosStamp::From(1991, 5, 2, 9, 15, 0)) {
    std::unique_ptr<dos::Volume> volume;
    dos::Error error = system.OpenVolume(drive, volume);
    return error == dos::Error::kNone ? volume->MakeDirectory(path, stamp) : error;
  }
  // What a file holds; empty when it cannot be read.
  std::string Read(char drive, const dos::VolumePath& path) {
    std::unique_ptr<dos::Volume> volume;
    std::string bytes;
    if (system.OpenVolume(drive, volume) == dos::Error::kNone) volume->ReadFile(path, bytes);
    return bytes;
  }
  bool Exists(char drive, const dos::VolumePath& path) {
    std::unique_ptr<dos::Volume> volume;
    dos::DirEntry entry;
    return system.OpenVolume(drive, volume) == dos::Error::kNone &&
           volume->Stat(path, entry) == dos::Error::kNone;
  }

  // Runs a child as a program of the machine would, and gives RunChild's result.
  int Run(const Text<255>& program, const Text<255>& tail) {
    int exit_code = 0;
    pc::RunProgram(machine, [&] { exit_code = RunChild(program, tail); });
    return exit_code;
  }
  int Command(const Text<255>& tail) { return Run("C:\\COMMAND.COM", tail); }

  // A blank screen with the cursor home, for the next run.
  void Clear() {
    machine.video = pc::VideoMemory{};
    machine.cursor = pc::Cursor{};
  }

  // The screen's rows without trailing blanks, up to the last row that shows anything.
  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      std::string text = machine.video.RowText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

 private:
  void Connect() {
    machine.front_end = &front_end;
    machine.dos = &system;
    dos::SetDefaultPrograms(system);
    AddFolderDrive('C');
  }
};

// The lines of a host tool's output, empty lines left out.
inline std::vector<std::string> HostLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lines of a CR LF text; false when a line ends otherwise.
inline bool SplitDosLines(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos ||
        text.substr(start, end - start).find_first_of("\r\n") != std::string::npos)
      return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return true;
}

}  // namespace programs_test
