// The copy loop: every file of the table goes to the root directory of the target disk by a
// COPY through the command interpreter; a file that would leave less than 500 bytes free, or
// whose COPY fails on a disk that already holds files of this run, goes to the next disk. A
// disk that fails during a COPY is given up: its label lists what it held before, and the
// file goes to the next disk.
#include "spanix/copy_loop.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"
#include "spanix/date_text.h"
#include "spanix/disk_labels.h"
#include "spanix/target_disk.h"

namespace {

constexpr std::int32_t FreeMargin = 500;

int TargetDriveNumber() { return static_cast<unsigned char>(spanix.Job.TargetDrive) - 64; }

void ShowFileCounts() {
  MoveCursor(59, 18);
  WriteText("Files to copy :");
  WriteText(static_cast<std::int32_t>(spanix.Job.FilesToCopy), 3);
  MoveCursor(59, 19);
  WriteText("Files copied  :");
  WriteText(static_cast<std::int32_t>(spanix.Job.FilesCopied), 3);
}

void ChangeTargetDisk() {
  CloseLabel();
  ++spanix.Job.DiskNumber;
  CheckTargetDisk(spanix.Job.TargetDrive);
  BeginLabel(spanix.Job.DiskNumber);
}

// Runs the COPY of the current file; gives the child's exit code (-1 when it did not start).
int CopyCurrentFile() {
  ShowCopyStatus();
  ShowMessage("FILE COPYING IN PROGRESS - PLEASE WAIT");
  // The bottom border row of the main frame: whatever the child writes starts there.
  MoveCursor(3, 24);
  const Text<255> tail = "/C COPY " + Text<1>(spanix.Job.SourceDrive) + ":" + spanix.Job.PathSpec +
                         "\\" + spanix.Files.FileNames[spanix.Job.FileIndex] + " " +
                         Text<1>(spanix.Job.TargetDrive) + ":\\*.* > NULL";
  return RunChild("\\COMMAND.COM", tail);
}

// Copies the current file until a disk takes it or refuses it for itself: a disk that failed
// DOS during the COPY (a read or a write refused, a write read back other bytes, the disk
// taken out or swapped between two of its calls) holds no trustworthy copy, so the file is
// erased from it, its label is closed and the next disk is asked for. Gives the exit code of
// the last COPY.
int CopyOntoAWorkingDisk() {
  for (;;) {
    const std::uint32_t failures = DiskFailures(TargetDriveNumber());
    const int outcome = CopyCurrentFile();
    if (DiskFailures(TargetDriveNumber()) == failures) return outcome;
    const Text<12>& name = spanix.Files.FileNames[spanix.Job.FileIndex];
    EraseFileIfPresent(Text<1>(spanix.Job.TargetDrive) + ":\\" + name);
    ShowMessage("The disk in Drive " + Text<1>(spanix.Job.TargetDrive) + ": failed copying " +
                name + " - hit [Enter]");
    ReadLine();  // waits for Enter; the text is dropped
    ChangeTargetDisk();
  }
}

// A name read off a disk goes into a command line: a redirection or pipe character in a
// crafted directory entry would send the COPY's output over a file of the current directory.
bool FitsCommandLine(const Text<12>& name) {
  return name.View().find_first_of("<>|") == std::string_view::npos;
}

}  // namespace

void ShowCopyStatus() {
  MoveCursor(5, 18);
  WriteText("Copying file :");
  WriteText(spanix.Files.FileNames[spanix.Job.FileIndex], 12);
  WriteText("  ");
  WriteText(spanix.Files.FileSizes[spanix.Job.FileIndex], 6);
  WriteText(" Bytes");
  MoveCursor(5, 19);
  WriteText("Disk Name is :");
  WriteText(spanix.Job.PathSpec);
  WriteText(spanix.Job.FileSpec);
  WriteText(" - Copy No.");
  WriteText(static_cast<std::int32_t>(spanix.Job.DiskNumber), 3);
  ShowFileCounts();
}

void RunCopy() {
  spanix.Job.FileIndex = 1;
  spanix.Job.DiskNumber = 1;
  spanix.Job.FilesToCopy = spanix.Files.FileCount;
  spanix.Job.FilesCopied = 0;
  BeginLabel(1);
  while (spanix.Job.FileIndex <= spanix.Files.FileCount) {
    ShowCopyStatus();
    // Bytes only, no rounding to allocation units; -1 from a drive not ready also changes.
    // Signed 32-bit arithmetic that wraps instead of overflowing.
    spanix.Job.TargetFree = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(FreeBytes(TargetDriveNumber())) -
        static_cast<std::uint32_t>(spanix.Files.FileSizes[spanix.Job.FileIndex]));
    if (spanix.Job.TargetFree < FreeMargin) ChangeTargetDisk();
    int outcome = -1;
    if (FitsCommandLine(spanix.Files.FileNames[spanix.Job.FileIndex])) {
      outcome = CopyOntoAWorkingDisk();
      // A full root directory or a file larger than the free space: the next disk may take it.
      if (outcome != 0 && spanix.Job.FilesOnLabel > 0) {
        ChangeTargetDisk();
        outcome = CopyOntoAWorkingDisk();
      }
    } else {
      ShowCopyStatus();
    }
    if (outcome == 0) {
      ListOnLabel(spanix.Files.FileNames[spanix.Job.FileIndex]);
      ++spanix.Job.FilesCopied;
    } else {
      ShowMessage("Could not copy " + spanix.Files.FileNames[spanix.Job.FileIndex] +
                  " - hit [Enter]");
      ReadLine();  // waits for Enter; the text is dropped
    }
    ++spanix.Job.FileIndex;
    --spanix.Job.FilesToCopy;
  }
  ShowFileCounts();
  const Text<1> drive(spanix.Job.TargetDrive);
  if (spanix.Job.FilesCopied == spanix.Files.FileCount) {
    ShowMessage("All specified files have been copied to Drive " + drive + ": - hit [Enter]");
  } else {
    ShowMessage(DecimalText(spanix.Job.FilesCopied) + " of " + DecimalText(spanix.Files.FileCount) +
                " files copied to Drive " + drive + ": - " +
                DecimalText(spanix.Files.FileCount - spanix.Job.FilesCopied) +
                " NOT copied - hit [Enter]");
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
