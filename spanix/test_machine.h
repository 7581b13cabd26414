// A headless PC for SPANIX's tests: drive C: is a scratch folder, LPT1 a printer file, the
// clock stands on Sunday 5 January 1992, and the default programs are ours (C:\COMMAND.COM
// is the built-in interpreter).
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
#include "platform/dos/machine_file.h"
#include "platform/dos/printer.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "tests/oracle/oracle_tools.h"

// The headless front end that also notes the text of the message line (row 22) each time the
// user answers with Enter, so a test can follow the prompts of a run.
struct MessageRecordingFrontEnd : pc::HeadlessFrontEnd {
  std::vector<std::string> messages;
  std::vector<std::string> message_lines;  // the same, as row 22 stood from column 5 to 76
  pc::VideoMemory answered;                // the screen the last Enter answered
  std::string shown;                       // the message line as last shown
  pc::VideoMemory shown_video;
  pc::VideoMemory paused;          // the screen during the last pause
  std::function<void()> on_enter;  // called at each Enter, before the program has it
  void Present(const pc::VideoMemory& video, const pc::Cursor& cursor) override {
    shown_video = video;
    shown = video.RowText(22, 5, 76);
    const auto first = shown.find_first_not_of(' ');
    shown = first == std::string::npos
                ? ""
                : shown.substr(first, shown.find_last_not_of(' ') - first + 1);
    HeadlessFrontEnd::Present(video, cursor);
  }
  pc::InputEvent NextInput(int timeout_ms) override {
    const pc::InputEvent event = HeadlessFrontEnd::NextInput(timeout_ms);
    if (event.kind == pc::InputEvent::Kind::Key && event.key.character == '\r') {
      messages.push_back(shown);
      message_lines.push_back(shown_video.RowText(22, 5, 76));
      answered = shown_video;
      if (on_enter) on_enter();
    }
    return event;
  }
  void Delay(int delay_ms) override {
    paused = shown_video;
    HeadlessFrontEnd::Delay(delay_ms);
  }
};

struct SpanixTestMachine {
  oracle::ScratchFolder scratch;
  pc::Machine machine;
  MessageRecordingFrontEnd front_end;
  dos::System system;

  SpanixTestMachine() {
    machine.front_end = &front_end;
    machine.dos = &system;
    // As the host does: the disks are let go of whenever the PC waits for the user.
    machine.sync_disks = [this] { system.SyncDrives(); };
    std::filesystem::create_directory(FolderC());
    system.SetDrive('C', dos::MakeFolderDrive(FolderC()));
    system.SetPrinter(dos::MakeFilePrinter(PrinterFile()));
    system.SetFixedDate(dos::DosDate{1992, 1, 5, 0});
    dos::SetDefaultPrograms(system);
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

  // Runs an mtools command on an image ("mcopy", "-i", image, ...) and expects success.
  static void Mtools(const std::vector<std::string>& argv) {
    const oracle::ToolResult done = oracle::RunTool(argv);
    ASSERT_EQ(done.exit_code, 0) << argv[0] << ": " << done.err;
  }

  std::string FolderC() const { return scratch.File("C"); }
  std::string PrinterFile() const { return scratch.File("LPT1.PRN"); }
  std::string Printed() const { return oracle::ReadWholeFile(PrinterFile()); }

  pc::RunResult Run(const std::function<void()>& program) {
    return pc::RunProgram(machine, program);
  }
  std::string Row(int row, int first = 1, int last = pc::kScreenColumns) const {
    return machine.video.RowText(row, first, last);
  }
};
