// SPANIX's form: start-up, the seven frames, the four entries, the search for the files and
// the route line.
#include "spanix/copy_form.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"
#include "spanix/date_text.h"
#include "spanix/disk_labels.h"
#include "spanix/target_disk.h"

namespace {

constexpr char LeftMarker = 16;   // a right-pointing triangle
constexpr char RightMarker = 17;  // a left-pointing triangle

void DrawForm() {
  DrawTitledFrame(1, 1, 80, 24, 'D', 'I', "MULTI DISK COPYING UTILITY  - by Quarnelwick");
  DrawTitledFrame(3, 4, 45, 6, 'D', 'U', "FILENAME and PATH SPECIFICATION");
  DrawTitledFrame(49, 4, 30, 6, 'D', 'U', "DRIVE SPECIFICATION");
  DrawTitledFrame(3, 10, 76, 5, 'D', 'U', "COPYING PARAMETERS");
  DrawTitledFrame(3, 15, 53, 6, 'D', 'I', "FILE and DISK INFORMATION");
  DrawTitledFrame(57, 15, 22, 6, 'D', 'I', "FILES COPIED");
  DrawFrame(3, 21, 76, 3, 'D');
}

// Writes a label; its field begins where the cursor stands after it.
FieldPosition WriteLabel(int column, int row, const char* label) {
  MoveCursor(column, row);
  WriteText(label);
  return {CursorColumn(), CursorRow()};
}

void WriteMarker(const FieldPosition& field, const char* marker) {
  MoveCursor(field.Column, field.Row);
  WriteText(marker);
}

// A line entry of at most 18 characters over a field of dots; the value the caller makes of
// it is echoed in place of the field.
Text<255> ReadTextEntry(const FieldPosition& field) {
  MoveCursor(field.Column, field.Row);
  WriteText(LeftMarker);
  WriteText("...................");
  WriteText(RightMarker);
  MoveCursor(field.Column + 1, field.Row);
  return ReadLine(18);
}

void EchoTextEntry(const FieldPosition& field, const Text<18>& value) {
  MoveCursor(field.Column, field.Row);
  WriteText(SpaceString(21));
  MoveCursor(field.Column + 1, field.Row);
  SetHighlight(true);
  WriteText(value);
}

// One key, no Enter; Enter alone gives the default. An extended key gives 0 here and its scan
// code to the next read.
char ReadDriveEntry(const FieldPosition& field, char default_drive) {
  MoveCursor(field.Column, field.Row);
  WriteText(LeftMarker);
  WriteText(".");
  WriteText(RightMarker);
  MoveCursor(field.Column + 1, field.Row);
  char drive = static_cast<char>(GetKey());
  if (drive == '\r') drive = default_drive;
  drive = AsciiCapital(drive);
  MoveCursor(field.Column, field.Row);
  WriteText("  ");
  MoveCursor(field.Column + 1, field.Row);
  WriteText(drive);
  WriteText(": ");
  return drive;
}

void ReadForm() {
  const Text<255> file_spec = ReadTextEntry(spanix.Job.FileSpecField);
  spanix.Job.FileSpec = file_spec.Empty() ? Text<255>("\\*.*") : "\\" + UpperString(file_spec);
  EchoTextEntry(spanix.Job.FileSpecField, spanix.Job.FileSpec);

  const Text<255> path_spec = ReadTextEntry(spanix.Job.PathSpecField);
  spanix.Job.PathSpec = path_spec.Empty() ? Text<255>() : "\\" + UpperString(path_spec);
  EchoTextEntry(spanix.Job.PathSpecField, spanix.Job.PathSpec);

  spanix.Job.SourceDrive = ReadDriveEntry(spanix.Job.SourceDriveField, 'C');
  spanix.Job.TargetDrive = ReadDriveEntry(spanix.Job.TargetDriveField, 'A');
}

void WriteRouteLine() {
  MoveCursor(4, 13);
  WriteText(" Copying from " + Text<1>(spanix.Job.SourceDrive) + ":" + spanix.Job.PathSpec +
            spanix.Job.FileSpec + "  .....  to " + Text<1>(spanix.Job.TargetDrive) + ":" +
            spanix.Job.PathSpec + spanix.Job.FileSpec + " ");
}

}  // namespace

void RunForm() {
  OpenPrinter();
  MakeShortDate();
  SendPrinterCode(printer_code::kLabelsStart);
  SetHighlight(false);
  ClearScreen();
  DrawForm();

  spanix.Job.FileSpecField = WriteLabel(5, 7, "Filespec to copy    :");
  spanix.Job.PathSpecField = WriteLabel(5, 8, "Pathspec - if reqd  :");
  spanix.Job.SourceDriveField = WriteLabel(51, 7, "Drive to copy from :");
  spanix.Job.TargetDriveField = WriteLabel(51, 8, "Drive to copy to   :");

  SetHighlight(true);
  WriteMarker(spanix.Job.FileSpecField, " ___________________ ");
  WriteMarker(spanix.Job.PathSpecField, " ___________________ ");
  WriteMarker(spanix.Job.SourceDriveField, " _ ");
  WriteMarker(spanix.Job.TargetDriveField, " _ ");
  ReadForm();
  SetHighlight(false);

  SearchFiles(spanix.Files, SearchVariant::kCopyTool, spanix.Job.SourceDrive, spanix.Job.PathSpec,
              spanix.Job.FileSpec);
  MoveCursor(59, 18);
  WriteText("Files found = :");
  WriteText(static_cast<std::int32_t>(spanix.Files.FileCount), 3);
  CheckTargetDisk(spanix.Job.TargetDrive);
  ShowMessage("");
  WriteRouteLine();
}
