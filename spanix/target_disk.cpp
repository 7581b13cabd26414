// Asks for a new disk until the target drive holds one that is ready, formatted, empty,
// writable and readable where DOS keeps its layout, and keeps its capacity for the label
// layout.
#include "spanix/target_disk.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"

void CheckTargetDisk(char drive) {
  const Text<1> letter(drive);
  const int drive_number = static_cast<unsigned char>(drive) - 64;
  bool empty = false;
  bool write_protected = false;
  do {
    ShowMessage("Please insert an empty, Formatted Disk into Drive " + letter +
                ": - then hit [Enter]");
    ReadLine();  // waits for Enter; the text is dropped
    ShowMessage("Checking for empty disk in Drive " + letter + ": - Please Wait");
    const std::uint32_t failures = DiskFailures(drive_number);
    spanix.Job.TargetSize = TotalBytes(drive_number);
    spanix.Job.TargetFree = FreeBytes(drive_number);
    // A disk whose boot sector, FAT or root directory fails DOS would fail the copies, or lose
    // them: another disk is asked for.
    const bool unreadable = !DiskReadable(drive_number) && DiskFailures(drive_number) != failures;
    if (unreadable) {
      ShowMessage("The disk in Drive " + letter + ": cannot be read - hit [Enter]");
      ReadLine();  // waits for Enter; the text is dropped
    } else {
      // Empty means no allocation unit in use: a label or files of length 0 do not count.
      if (spanix.Job.TargetFree < spanix.Job.TargetSize) {
        ShowMessage("The disk in Drive " + letter + ": is NOT empty - hit [Enter] ");
        ReadLine();  // waits for Enter; the text is dropped
      }
      if (spanix.Job.TargetSize == -1 && spanix.Job.TargetFree == -1) {
        ShowMessage("Drive " + letter + ": is not ready - hit [Enter]");
        ReadLine();  // waits for Enter; the text is dropped
      }
    }
    // An empty disk that refuses writes would fail every copy: another disk is asked for.
    empty =
        !unreadable && spanix.Job.TargetFree > 0 && spanix.Job.TargetFree == spanix.Job.TargetSize;
    write_protected = empty && WriteProtected(drive_number);
    if (write_protected) {
      ShowMessage("The disk in Drive " + letter + ": is write-protected - hit [Enter]");
      ReadLine();  // waits for Enter; the text is dropped
    }
  } while (!empty || write_protected);
}
