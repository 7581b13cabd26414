// A headless PC for SPANIX's tests: drive C: is a scratch folder, LPT1 a printer file, the
// clock stands on Sunday 5 January 1992, and C:\COMMAND.COM is the built-in interpreter.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console/headless.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/printer.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "tests/oracle/oracle_tools.h"

struct SpanixTestMachine {
  oracle::ScratchFolder scratch;
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  dos::System system;

  SpanixTestMachine() {
    machine.front_end = &front_end;
    machine.dos = &system;
    std::filesystem::create_directory(FolderC());
    system.SetDrive('C', dos::MakeFolderDrive(FolderC()));
    system.SetPrinter(dos::MakeFilePrinter(PrinterFile()));
    system.SetFixedDate(dos::DosDate{1992, 1, 5, 0});
    system.SetProgram("C:\\COMMAND.COM", {dos::ProgramSpec::Kind::kBuiltin, "command"});
  }

  // The drive holds the image file at this path (missing: no disk).
  void UseImage(char letter, const std::string& path) {
    system.SetDrive(letter, std::make_unique<dos::ImageDrive>(path));
  }
  // A FAT image as mkfs.fat formats a floppy of this many KiB.
  static void Format(const std::string& path, int kib, const std::string& label = "") {
    std::vector<std::string> argv = {"mkfs.fat", "-C"};
    if (!label.empty()) argv.insert(argv.end(), {"-n", label});
    argv.insert(argv.end(), {path, std::to_string(kib)});
    const oracle::ToolResult made = oracle::RunTool(argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  std::string FolderC() const { return scratch.File("C"); }
  std::string PrinterFile() const { return scratch.File("LPT1.PRN"); }
  std::string Printed() const { return oracle::ReadWholeFile(PrinterFile()); }

  pc::RunResult Run(const std::function<void()>& program) { return pc::RunProgram(machine, program); }
  std::string Row(int row, int first = 1, int last = pc::kScreenColumns) const {
    return machine.video.RowText(row, first, last);
  }
};
