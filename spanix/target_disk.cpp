// Asks for a new disk until the target drive holds one that is ready, formatted and empty,
// and keeps its capacity for the label layout.
#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"

void CheckTargetDisk(char drive) {
  const Text<1> letter(drive);
  const int drive_number = static_cast<unsigned char>(drive) - 64;
  do {
    ShowMessage("Please insert an empty, Formatted Disk into Drive " + letter + ": - then hit [Enter]");
    ReadLine();  // waits for Enter; the text is dropped
    ShowMessage("Checking for empty disk in Drive " + letter + ": - Please Wait");
    Job.TargetSize = TotalBytes(drive_number);
    Job.TargetFree = FreeBytes(drive_number);
    // Empty means no allocation unit in use: a label or files of length 0 do not count.
    if (Job.TargetFree < Job.TargetSize) {
      ShowMessage("The disk in Drive " + letter + ": is NOT empty - hit [Enter] ");
      ReadLine();  // waits for Enter; the text is dropped
    }
    if (Job.TargetSize == -1 && Job.TargetFree == -1) {
      ShowMessage("Drive " + letter + ": is not ready - hit [Enter]");
      ReadLine();  // waits for Enter; the text is dropped
    }
  } while (!(Job.TargetFree > 0 && Job.TargetFree == Job.TargetSize));
}
