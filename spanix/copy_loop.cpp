// The copy loop: every file of the table goes to the root directory of the target disk by a
// COPY through the command interpreter; a file that would leave less than 500 bytes free, or
// whose COPY fails on a disk that already holds files of this run, goes to the next disk.
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"

namespace {

constexpr std::int32_t FreeMargin = 500;

int TargetDriveNumber() { return static_cast<unsigned char>(Job.TargetDrive) - 64; }

void ShowFileCounts() {
  MoveCursor(59, 18);
  WriteText("Files to copy :");
  WriteText(static_cast<std::int32_t>(Job.FilesToCopy), 3);
  MoveCursor(59, 19);
  WriteText("Files copied  :");
  WriteText(static_cast<std::int32_t>(Job.FilesCopied), 3);
}

void ChangeTargetDisk() {
  CloseLabel();
  ++Job.DiskNumber;
  CheckTargetDisk(Job.TargetDrive);
  BeginLabel(Job.DiskNumber);
}

// Runs the COPY of the current file; gives the child's exit code (-1 when it did not start).
int CopyCurrentFile() {
  ShowCopyStatus();
  ShowMessage("FILE COPYING IN PROGRESS - PLEASE WAIT");
  // The bottom border row of the main frame: whatever the child writes starts there.
  MoveCursor(3, 24);
  const Text<255> tail = "/C COPY " + Text<1>(Job.SourceDrive) + ":" + Job.PathSpec + "\\" +
                         Files.FileNames[Job.FileIndex] + " " + Text<1>(Job.TargetDrive) + ":\\*.* > NULL";
  return RunChild("\\COMMAND.COM", tail);
}

// A name read off a disk goes into a command line: a redirection or pipe character in a
// crafted directory entry would send the COPY's output over a file of the current directory.
bool FitsCommandLine(const Text<12>& name) { return name.View().find_first_of("<>|") == std::string_view::npos; }

}  // namespace

void ShowCopyStatus() {
  MoveCursor(5, 18);
  WriteText("Copying file :");
  WriteText(Files.FileNames[Job.FileIndex], 12);
  WriteText("  ");
  WriteText(Files.FileSizes[Job.FileIndex], 6);
  WriteText(" Bytes");
  MoveCursor(5, 19);
  WriteText("Disk Name is :");
  WriteText(Job.PathSpec);
  WriteText(Job.FileSpec);
  WriteText(" - Copy No.");
  WriteText(static_cast<std::int32_t>(Job.DiskNumber), 3);
  ShowFileCounts();
}

void RunCopy() {
  Job.FileIndex = 1;
  Job.DiskNumber = 1;
  Job.FilesToCopy = Files.FileCount;
  Job.FilesCopied = 0;
  BeginLabel(1);
  while (Job.FileIndex <= Files.FileCount) {
    ShowCopyStatus();
    // Bytes only, no rounding to allocation units; -1 from a drive not ready also changes.
    // Signed 32-bit arithmetic that wraps instead of overflowing.
    Job.TargetFree = static_cast<std::int32_t>(static_cast<std::uint32_t>(FreeBytes(TargetDriveNumber())) -
                                               static_cast<std::uint32_t>(Files.FileSizes[Job.FileIndex]));
    if (Job.TargetFree < FreeMargin) ChangeTargetDisk();
    int outcome = -1;
    if (FitsCommandLine(Files.FileNames[Job.FileIndex])) {
      outcome = CopyCurrentFile();
      // A full root directory or a file larger than the free space: the next disk may take it.
      if (outcome != 0 && Job.FilesOnLabel > 0) {
        ChangeTargetDisk();
        outcome = CopyCurrentFile();
      }
    } else {
      ShowCopyStatus();
    }
    if (outcome == 0) {
      ListOnLabel(Files.FileNames[Job.FileIndex]);
      ++Job.FilesCopied;
    } else {
      ShowMessage("Could not copy " + Files.FileNames[Job.FileIndex] + " - hit [Enter]");
      ReadLine();  // waits for Enter; the text is dropped
    }
    ++Job.FileIndex;
    --Job.FilesToCopy;
  }
  ShowFileCounts();
  const Text<1> drive(Job.TargetDrive);
  if (Job.FilesCopied == Files.FileCount) {
    ShowMessage("All specified files have been copied to Drive " + drive + ": - hit [Enter]");
  } else {
    ShowMessage(DecimalText(Job.FilesCopied) + " of " + DecimalText(Files.FileCount) + " files copied to Drive " +
                drive + ": - " + DecimalText(Files.FileCount - Job.FilesCopied) + " NOT copied - hit [Enter]");
  }
  EndLabels();
  ReadLine();  // waits for Enter; the text is dropped
  ClearScreen();
  MoveCursor(1, 1);
  WriteText("Thankyou for using SPANIX - Returning to MS-DOS");
  Pause(100);
  ClearScreen();
  Halt(0);
}
