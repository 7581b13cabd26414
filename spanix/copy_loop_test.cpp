#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/drives/stepped_drive_test_support.h"
#include "platform/dos/fat/fat_test_support.h"
#include "spanix/copy_job.h"
#include "spanix/copy_loop.h"
#include "spanix/target_disk.h"
#include "spanix/test_machine.h"
#include "tests/oracle/loop_device.h"
#include "tests/oracle/recording_child.h"

namespace {

const std::string kRequest =
    "Please insert an empty, Formatted Disk into Drive A: - then hit [Enter]";
const std::string kAllCopied = "All specified files have been copied to Drive A: - hit [Enter]";

// Drive A: is a box of 360K images; F11 puts the next blank disk in, as at the terminal.
struct CopyRun {
  SpanixTestMachine pc;
  std::string box = pc.scratch.File("A");

  CopyRun() {
    pc.system.SetDrive('A', std::make_unique<dos::ImageBoxDrive>(box, dos::DiskSize::k360K));
    pc.machine.change_disk = [this](char letter) {
      std::string why_not;
      ASSERT_TRUE(pc.system.DriveFor(letter)->InsertBlankDisk(why_not)) << why_not;
    };
    spanix = SpanixRecord{};
    spanix.Job.SourceDrive = 'C';
    spanix.Job.TargetDrive = 'A';
    spanix.Job.FileSpec = "\\*.*";
    spanix.Job.ShortDate = " 5/ 1/92";
  }

  std::string Image(int disk) const {
    const std::string number = std::to_string(disk);
    return box + "/disk" + std::string(3 - number.size(), '0') + number + ".img";
  }

  // A file in C:\ and its entry in the table; the entry may name a file that is not there.
  void AddFile(const std::string& name, std::size_t size, bool present = true) {
    if (present) oracle::WriteWholeFile(pc.FolderC() + "/" + name, std::string(size, 'x'));
    ++spanix.Files.FileCount;
    spanix.Files.FileNames[spanix.Files.FileCount] = name;
    spanix.Files.FileSizes[spanix.Files.FileCount] = static_cast<std::int32_t>(size);
  }

  pc::RunResult Run() {
    return pc.Run([] {
      OpenPrinter();
      CheckTargetDisk('A');
      RunCopy();
    });
  }

  // The names mdir lists in the root of an image, in directory order, and a clean fsck.
  std::vector<std::string> NamesOn(int disk) { return NamesOn(Image(disk)); }
  std::vector<std::string> NamesOn(const std::string& image) {
    const oracle::ToolResult checked = oracle::RunTool({"fsck.fat", "-n", image});
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
    const oracle::ToolResult listed = oracle::RunTool({"mdir", "-b", "-i", image, "::"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < listed.out.size()) {
      const std::size_t end = listed.out.find('\n', at);
      std::string line = listed.out.substr(at, end - at);
      if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
      at = end == std::string::npos ? listed.out.size() : end + 1;
    }
    return names;
  }
};

TEST(CopyLoopTest, AFileLeavingExactlyFiveHundredBytesStaysOnTheDisk) {
  static const struct {
    std::size_t size;
    int disk;
  } cases[] = {
      {362496 - 500, 1},
      {362496 - 499, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CopyRun run;
    run.AddFile("BIG.DAT", c.size);
    run.pc.front_end.Type("\r");
    if (c.disk == 2) {
      run.pc.front_end.PressExtended(pc::scan::kF11);
      run.pc.front_end.Type("\r");
    }
    run.pc.front_end.Type("\r");
    ASSERT_EQ(run.Run().exit_code, 0);
    std::vector<std::string> expected(static_cast<std::size_t>(c.disk), kRequest);
    expected.push_back(kAllCopied);
    EXPECT_EQ(run.pc.front_end.messages, expected);
    EXPECT_EQ(run.NamesOn(c.disk), std::vector<std::string>{"BIG.DAT"});
    EXPECT_EQ(oracle::RunTool({"mtype", "-i", run.Image(c.disk), "::BIG.DAT"}).out,
              std::string(c.size, 'x'));
    if (c.disk == 2) {
      EXPECT_TRUE(run.NamesOn(1).empty());
    }
  }
}

// A full root directory: a 360K disk takes 112 entries, so the 113th small file goes to the
// next disk, and only there is it listed.
TEST(CopyLoopTest, AFullRootDirectorySendsTheFileToTheNextDisk) {
  CopyRun run;
  std::vector<std::string> names;
  for (int i = 1; i <= 113; ++i) {
    const std::string number = std::to_string(i);
    names.push_back("F" + std::string(3 - number.size(), '0') + number + ".TXT");
    run.AddFile(names.back(), 10);
  }
  run.pc.front_end.Type("\r");
  run.pc.front_end.PressExtended(pc::scan::kF11);
  run.pc.front_end.Type("\r\r");
  ASSERT_EQ(run.Run().exit_code, 0);
  EXPECT_EQ(run.pc.front_end.messages, (std::vector<std::string>{kRequest, kRequest, kAllCopied}));
  EXPECT_EQ(run.NamesOn(1), std::vector<std::string>(names.begin(), names.begin() + 112));
  EXPECT_EQ(run.NamesOn(2), std::vector<std::string>{"F113.TXT"});
  const std::string printed = run.pc.Printed();
  const std::size_t second_label = printed.find("Disk No. 2");
  ASSERT_NE(second_label, std::string::npos);
  EXPECT_EQ(printed.find("F113.TXT"), printed.find("F113.TXT", second_label));
  EXPECT_NE(printed.find("F112.TXT"), std::string::npos);
  EXPECT_EQ(run.pc.front_end.answered.RowText(19, 59, 76), "Files copied  :113");
}

// A file larger than any disk is tried on a fresh disk, reported, and neither listed nor
// counted; a file missing from the source fails on its own disk and again on the next one.
TEST(CopyLoopTest, FilesThatCannotBeCopiedAreReportedAndLeftOffTheLabels) {
  CopyRun run;
  run.AddFile("SMALL1.TXT", 100);
  run.AddFile("HUGE.BIN", 400000);
  run.AddFile("SMALL2.TXT", 100);
  run.AddFile("GONE.TXT", 10, false);
  // Disk 1, F11 and disk 2 for HUGE.BIN, its report, F11 and disk 3 for GONE.TXT, its
  // report, the closing message.
  run.pc.front_end.Type("\r");
  run.pc.front_end.PressExtended(pc::scan::kF11);
  run.pc.front_end.Type("\r\r");
  run.pc.front_end.PressExtended(pc::scan::kF11);
  run.pc.front_end.Type("\r\r\r");
  ASSERT_EQ(run.Run().exit_code, 0);
  EXPECT_EQ(
      run.pc.front_end.messages,
      (std::vector<std::string>{kRequest, kRequest, "Could not copy HUGE.BIN - hit [Enter]",
                                kRequest, "Could not copy GONE.TXT - hit [Enter]",
                                "2 of 4 files copied to Drive A: - 2 NOT copied - hit [Enter]"}));
  EXPECT_EQ(run.NamesOn(1), std::vector<std::string>{"SMALL1.TXT"});
  EXPECT_EQ(run.NamesOn(2), std::vector<std::string>{"SMALL2.TXT"});
  EXPECT_TRUE(run.NamesOn(3).empty());
  const std::string printed = run.pc.Printed();
  EXPECT_EQ(printed.find("HUGE.BIN"), std::string::npos);
  EXPECT_EQ(printed.find("GONE.TXT"), std::string::npos);
  EXPECT_NE(printed.find("Disk No. 3"), std::string::npos);
  EXPECT_EQ(run.pc.front_end.answered.RowText(18, 59, 76), "Files to copy :  0");
  EXPECT_EQ(run.pc.front_end.answered.RowText(19, 59, 76), "Files copied  :  2");
}

// A name read off a disk goes into the COPY's command line: a crafted directory entry such as
// "X>Y.TXT" would redirect the COPY's output over C:\Y.TXT. Such a file is reported, not run.
TEST(CopyLoopTest, ANameWithRedirectionCharactersIsNotPutIntoACommandLine) {
  CopyRun run;
  oracle::WriteWholeFile(run.pc.FolderC() + "/Y.TXT", "keep me");
  run.AddFile("OK.TXT", 10);
  run.AddFile("X>Y.TXT", 10, false);
  run.pc.front_end.Type("\r\r\r");
  ASSERT_EQ(run.Run().exit_code, 0);
  EXPECT_EQ(
      run.pc.front_end.messages,
      (std::vector<std::string>{kRequest, "Could not copy X>Y.TXT - hit [Enter]",
                                "1 of 2 files copied to Drive A: - 1 NOT copied - hit [Enter]"}));
  EXPECT_EQ(oracle::ReadWholeFile(run.pc.FolderC() + "/Y.TXT"), "keep me");
  EXPECT_EQ(run.NamesOn(1), std::vector<std::string>{"OK.TXT"});
}

// Every character that redirects or pipes keeps its name out of the command line.
TEST(CopyLoopTest, NoNameWithARedirectionOrPipeCharacterStartsACopy) {
  for (const char* name : {"X>Y.TXT", "X<Y.TXT", "X|Y.TXT"}) {
    SCOPED_TRACE(name);
    CopyRun run;
    const oracle::ChildRecorder recorder(run.pc.scratch);
    run.pc.system.SetProgram("C:\\COMMAND.COM",
                             {dos::ProgramSpec::Kind::kHost, recorder.Program("COMMAND")});
    run.AddFile("OK.TXT", 10, false);
    run.AddFile(name, 10, false);
    run.pc.front_end.Type("\r\r\r");
    ASSERT_EQ(run.Run().exit_code, 0);
    EXPECT_EQ(recorder.Log(), "COMMAND /C COPY C:\\OK.TXT A:\\*.* > NULL\n");
    EXPECT_EQ(run.pc.front_end.messages,
              (std::vector<std::string>{
                  kRequest, "Could not copy " + std::string(name) + " - hit [Enter]",
                  "1 of 2 files copied to Drive A: - 1 NOT copied - hit [Enter]"}));
  }
}

// The disk is taken out while the first file is copied: the second file finds the drive not
// ready, which is a disk change; the user is asked, told, and puts a new disk in.
TEST(CopyLoopTest, ADriveThatGoesNotReadyInTheMiddleIsADiskChange) {
  CopyRun run;
  const std::string taken = run.pc.scratch.File("taken");
  const std::string command = run.pc.scratch.File("command.sh");
  oracle::WriteWholeFile(command, "#!/bin/sh\n[ -e '" + taken + "' ] || { : > '" + taken +
                                      "'; rm -f '" + run.Image(1) + "'; }\n");
  ::chmod(command.c_str(), 0755);
  run.pc.system.SetProgram("C:\\COMMAND.COM", {dos::ProgramSpec::Kind::kHost, command});
  run.AddFile("ONE.TXT", 10);
  run.AddFile("TWO.TXT", 10);
  run.pc.front_end.Type("\r\r\r");
  run.pc.front_end.PressExtended(pc::scan::kF11);
  run.pc.front_end.Type("\r\r");
  ASSERT_EQ(run.Run().exit_code, 0);
  EXPECT_EQ(run.pc.front_end.messages,
            (std::vector<std::string>{kRequest, kRequest, "Drive A: is not ready - hit [Enter]",
                                      kRequest, kAllCopied}));
  const std::string printed = run.pc.Printed();
  const std::size_t second_label = printed.find("   Disk No. 2");
  ASSERT_NE(second_label, std::string::npos);
  EXPECT_LT(printed.find("ONE.TXT"), second_label);
  EXPECT_GT(printed.find("TWO.TXT"), second_label);
}

// The first COPY onto a disk has looked at it, and before its write the disk is taken out or
// another put in, by an image file replaced or removed, or a loop device attached to another
// image or emptied. The COPY finds the drive not ready: the disk it was copying onto has
// failed, as a disk fails whose sector refuses a write. The file goes onto the next disk,
// whole, and each label lists exactly what its disk holds.
TEST(CopyLoopTest, ADiskSwappedInTheMiddleOfItsFirstCopyFailsAndTheFileGoesOntoTheNext) {
  static const struct {
    const char* what;
    bool on_a_device;
    bool taken_out;  // else another disk is put in at once
  } cases[] = {
      {"an image file put in the image's place", false, false},
      {"the image file taken away", false, true},
      {"the loop device attached to another image", true, false},
      {"the loop device emptied", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.on_a_device && !oracle::LoopDevice::Unavailable().empty()) {
      std::cout << "skipped on a device: " << oracle::LoopDevice::Unavailable() << "\n";
      continue;
    }
    CopyRun run;
    const std::string first = run.pc.scratch.File("first.img");
    const std::string second = run.pc.scratch.File("second.img");
    for (const std::string& disk : {first, second})
      ASSERT_NO_FATAL_FAILURE(SpanixTestMachine::Format(disk, 360));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"F1.TXT", dos::fat_test::Pattern(3000, 1)}, {"F2.TXT", dos::fat_test::Pattern(5000, 2)}};
    for (const auto& [name, bytes] : files) {
      run.AddFile(name, bytes.size(), false);
      oracle::WriteWholeFile(run.pc.FolderC() + "/" + name, bytes);
    }
    // The drive holds a name linked to the image, so that each disk keeps a name of its own.
    oracle::LoopDevice loop;
    std::string drive_path = run.pc.scratch.File("a.img");
    if (c.on_a_device) {
      ASSERT_TRUE(loop.Attach(first));
      drive_path = loop.path();
    } else {
      std::filesystem::create_hard_link(first, drive_path);
    }
    const auto take_out = [&] {
      if (c.on_a_device) {
        ASSERT_TRUE(loop.Detach());
      } else {
        std::filesystem::remove(drive_path);
      }
    };
    const auto put_in_second = [&] {
      if (c.on_a_device) {
        ASSERT_TRUE(loop.Attach(second));
      } else {
        std::filesystem::create_hard_link(second, drive_path + ".new");
        std::filesystem::rename(drive_path + ".new", drive_path);
      }
    };
    bool swapped = false, second_in = false;
    // The swap comes before the first write onto A:, the COPY's.
    const dos::drive_test::SteppedDrive::Step swap = [&](std::string_view call) {
      if (swapped || call != "WriteFile") return;
      swapped = true;
      if (c.on_a_device || c.taken_out) take_out();
      if (!c.taken_out) {
        put_in_second();
        second_in = true;
      }
    };
    run.pc.system.SetDrive('A', std::make_unique<dos::drive_test::SteppedDrive>(
                                    std::make_unique<dos::ImageDrive>(drive_path), swap));
    // A disk taken out stays out until the user answers what SPANIX says next.
    run.pc.front_end.on_enter = [&] {
      if (swapped && !second_in) {
        put_in_second();
        second_in = true;
      }
    };
    run.pc.front_end.Type("\r\r\r\r");
    ASSERT_EQ(run.Run().exit_code, 0);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(run.pc.front_end.messages,
              (std::vector<std::string>{kRequest,
                                        "The disk in Drive A: failed copying F1.TXT - hit [Enter]",
                                        kRequest, kAllCopied}));
    if (c.on_a_device) {
      ASSERT_TRUE(loop.Detach());
    }
    EXPECT_TRUE(run.NamesOn(first).empty());
    EXPECT_EQ(run.NamesOn(second), (std::vector<std::string>{"F1.TXT", "F2.TXT"}));
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(oracle::RunTool({"mtype", "-i", second, "::" + name}).out == bytes) << name;
    // Label 1 lists nothing; label 2 lists both files, and there is no label 3.
    const std::string printed = run.pc.Printed();
    const std::size_t second_label = printed.find("Disk No. 2");
    EXPECT_NE(second_label, std::string::npos) << printed;
    for (const auto& [name, bytes] : files) {
      const std::size_t listed = printed.find(name);
      EXPECT_TRUE(listed != std::string::npos && listed > second_label) << name << "\n" << printed;
    }
    EXPECT_EQ(printed.find("Disk No. 3"), std::string::npos);
  }
}

// The printer's reader goes away while the user changes disks: the next label's first byte
// is refused, and the program ends with the write fault's run-time error.
TEST(CopyLoopTest, APrinterThatFailsInTheMiddleEndsTheRunWithAWriteFault) {
  CopyRun run;
  const std::string fifo = run.pc.scratch.File("lpt1");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run.pc.system.SetPrinter(dos::MakeDevicePrinter(fifo));
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);  // a refused write, not a signal
  run.AddFile("ONE.TXT", 10);
  run.AddFile("BIG.TXT", 362000, false);  // cannot join ONE.TXT on a 360K disk
  run.pc.front_end.Type("\r");
  run.pc.front_end.PressExtended(pc::scan::kF11);
  run.pc.front_end.Type("\r");
  run.pc.front_end.on_enter = [&] {
    if (run.pc.front_end.messages.size() == 2) {
      ::close(reader);
      reader = -1;
    }
  };
  const pc::RunResult result = run.Run();
  std::signal(SIGPIPE, old_handler);
  if (reader >= 0) ::close(reader);
  EXPECT_EQ(result.exit_code, 160);
  EXPECT_EQ(run.pc.front_end.messages, (std::vector<std::string>{kRequest, kRequest}));
  std::string screen;
  for (int row = 1; row <= 25; ++row)
    screen += run.pc.Row(row);  // the message runs on past column 80
  EXPECT_NE(screen.find("Runtime error 160 at "), std::string::npos) << screen;
}

TEST(CopyLoopTest, RunsTheCopiesInTableOrderAndShowsTheCounters) {
  CopyRun run;
  run.AddFile("ONE.TXT", 1);
  run.AddFile("TWO.TXT", 2222);
  run.AddFile("THREE", 3);
  run.pc.front_end.Type("\r\r");
  ASSERT_EQ(run.Run().exit_code, 0);
  EXPECT_EQ(run.NamesOn(1), (std::vector<std::string>{"ONE.TXT", "TWO.TXT", "THREE"}));
  EXPECT_EQ(oracle::RunTool({"mtype", "-i", run.Image(1), "::TWO.TXT"}).out,
            std::string(2222, 'x'));
  EXPECT_EQ(run.pc.front_end.messages, (std::vector<std::string>{kRequest, kAllCopied}));
  EXPECT_EQ(run.pc.front_end.answered.RowText(18, 5, 44),
            "Copying file :       THREE       3 Bytes");
  EXPECT_EQ(run.pc.front_end.answered.RowText(19, 5, 36), "Disk Name is :\\*.* - Copy No.  1");
  EXPECT_EQ(run.pc.front_end.answered.RowText(18, 59, 76), "Files to copy :  0");
  EXPECT_EQ(run.pc.front_end.answered.RowText(19, 59, 76), "Files copied  :  3");
  EXPECT_EQ(run.pc.front_end.message_lines.back(),
            std::string(5, ' ') + kAllCopied + std::string(5, ' '));
  // The greeting stood for 100 ms, then the screen was cleared.
  EXPECT_EQ(run.pc.front_end.pauses_ms(), std::vector<int>{100});
  const std::string greeting = "Thankyou for using SPANIX - Returning to MS-DOS";
  EXPECT_EQ(run.pc.front_end.paused.RowText(1), greeting + std::string(80 - greeting.size(), ' '));
  for (int row = 2; row <= 25; ++row)
    EXPECT_EQ(run.pc.front_end.paused.RowText(row), std::string(80, ' '));
  EXPECT_EQ(run.pc.Row(1), std::string(80, ' '));
}

TEST(CopyLoopTest, EachCopyIsOneExactCommandTailWhoseOutputStartsOnRow24) {
  static const struct {
    char source;
    const char* path;
    std::vector<std::string> names;
    const char* log;
  } cases[] = {
      {'C', "", {"README.TXT"}, "COMMAND /C COPY C:\\README.TXT A:\\*.* > NULL\n"},
      {'C',
       "\\DOCS",
       {"ONE.TXT", "TWO"},
       "COMMAND /C COPY C:\\DOCS\\ONE.TXT A:\\*.* > NULL\nCOMMAND /C COPY C:\\DOCS\\TWO A:\\*.* > NULL\n"},
      {'D', "\\A\\B", {"X.Y"}, "COMMAND /C COPY D:\\A\\B\\X.Y A:\\*.* > NULL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    CopyRun run;
    const oracle::ChildRecorder recorder(run.pc.scratch);
    run.pc.system.SetProgram("C:\\COMMAND.COM",
                             {dos::ProgramSpec::Kind::kHost, recorder.Program("COMMAND", "@@")});
    spanix.Job.SourceDrive = c.source;
    spanix.Job.PathSpec = c.path;
    for (const std::string& name : c.names) run.AddFile(name, 10, false);
    run.pc.front_end.Type("\r\r");
    ASSERT_EQ(run.Run().exit_code, 0);
    EXPECT_EQ(recorder.Log(), c.log);
    EXPECT_EQ(run.pc.front_end.answered.RowText(24, 1, 6), "  @@  ")
        << "from where the cursor was put";
    EXPECT_EQ(run.pc.front_end.messages, (std::vector<std::string>{kRequest, kAllCopied}));
  }
}

TEST(CopyLoopTest, AnEmptyTableStillPrintsTheFirstLabel) {
  CopyRun run;
  run.pc.front_end.Type("\r\r");
  std::string printed_at_enter;
  run.pc.front_end.on_enter = [&] { printed_at_enter = run.pc.Printed(); };
  ASSERT_EQ(run.Run().exit_code, 0);
  EXPECT_EQ(printed_at_enter, run.pc.Printed())
      << "the closing bytes are sent before the last Enter";
  EXPECT_EQ(run.pc.front_end.messages, (std::vector<std::string>{kRequest, kAllCopied}));
  const std::string header = " 5/ 1/92  \\*.*  Disk No. 1";
  EXPECT_EQ(run.pc.Printed(), "\x1B\x49\x02" + header + "\r\n" +
                                  std::string(header.size(), '\xCD') + "\r\n" + "\x1B\x49\x12" +
                                  "\r\r\n" + std::string("\x1B\x49\x00", 3) + "\x1B\x25\x34\x3C" +
                                  "\r\r\n");
}

}  // namespace
