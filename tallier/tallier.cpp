/*
 * Asks for a file specification, a drive and a path, searches that directory and counts up the
 * number and total size of the files found. The steps share one record, tallier: ReadEntries
 * completes the three entries, SearchFiles fills the file table from them, and CountFiles reads
 * the table. That order has to stay, since each step uses what the one before it left.
 */
#include "tallier/tallier.h"

#include <cstdint>

#include "dirsearch/dirsearch.h"
#include "platform/console.h"
#include "platform/text.h"
#include "screen/screen.h"

namespace {

// Where the entries and the results stand: label at column 18, value at column 45.
constexpr int kLabelColumn = 18;
// The labels are 27 characters long and start at column 18, so the first free column is 45.
constexpr int kValueColumn = 45;
constexpr int kFileSpecificationRow = 8;
constexpr int kDriveRow = 9;
constexpr int kPathRow = 10;
constexpr int kCountRow = 15;
constexpr int kTotalRow = 16;

// The program's whole state.
struct TallierRecord {
  Text<255> FileSpecification;
  Text<255> DriveField;
  Text<255> PathField;
  // Wider than the sizes it adds up, so that a total past 2 GiB never wraps.
  std::int64_t RunningTotal = 0;
  // Also the index into Files.FileSizes, which CountFiles reads from 1 on.
  std::int16_t RunningCount = 0;
  FileTable Files;
};

TallierRecord tallier;

void WriteAt(int column, int row, const Text<255>& text) {
  MoveCursor(column, row);
  WriteText(text);
}

void DrawScreen() {
  ClearScreen();
  DrawTitledFrame(1, 1, 80, 24, 'D', 'I', "TOTAL BYTES USED BY FILES IN DIRECTORY");
  DrawTitledFrame(16, 5, 45, 7, 'D', 'I', "FILE AND PATH SPECIFICATION");
  DrawTitledFrame(16, 12, 45, 7, 'D', 'I', "NUMBER OF FILES AND TOTAL BYTES USED");
  DrawTitledFrame(3, 19, 76, 5, 'D', 'I', "MESSAGES");
  WriteAt(kLabelColumn, kFileSpecificationRow, "Enter File specification : ");
  WriteAt(kLabelColumn, kDriveRow, "Enter Drive Letter       : ");
  WriteAt(kLabelColumn, kPathRow, "Enter Path Specification : ");
}

// Asks for one entry on the message line and reads it at its value place.
Text<255> ReadEntry(int row, const Text<255>& request) {
  ShowMessage(request);
  MoveCursor(kValueColumn, row);
  return ReadLine(255);
}

// Shows an entry's final value highlighted, a blank either side, over what was typed.
void ShowEntry(int row, const Text<255>& value) {
  MoveCursor(kValueColumn, row);
  SetHighlight(true);
  // The leading blank moves the value one column right of the typed text, which it still covers in
  // full.
  WriteText(' ');
  WriteText(value);
  WriteText(' ');
  SetHighlight(false);
}

void ReadEntries() {
  tallier.FileSpecification =
      ReadEntry(kFileSpecificationRow,
                "Enter the filename or file parameters for search - then hit [Enter]");
  // The default goes in before the entry is shown, so the user sees what will be searched.
  if (tallier.FileSpecification.Empty()) tallier.FileSpecification = "*.*";
  tallier.FileSpecification = UpperString(tallier.FileSpecification);
  ShowEntry(kFileSpecificationRow, tallier.FileSpecification);

  tallier.DriveField =
      ReadEntry(kDriveRow, "Enter the drive letter for the search - then hit [Enter]");
  if (tallier.DriveField.Empty()) tallier.DriveField = "c";
  // The empty test has to come before this line, which makes every entry non-empty; the default
  // "c" becomes "C:\".
  tallier.DriveField = UpperString(tallier.DriveField) + ":\\";
  ShowEntry(kDriveRow, tallier.DriveField);

  tallier.PathField =
      ReadEntry(kPathRow, "Enter the path parameter for the search - then hit [Enter]");
  // An empty path stays empty and leads to the root "\"; "docs" becomes "DOCS\" and is searched as
  // "\DOCS\".
  if (!tallier.PathField.Empty()) tallier.PathField = UpperString(tallier.PathField) + "\\";
  ShowEntry(kPathRow, tallier.PathField);
}

void ShowResult(int row, std::int64_t value) {
  MoveCursor(kValueColumn, row);
  SetHighlight(true);
  WriteText(value, 8);
  WriteText(' ');
  SetHighlight(false);
}

// Sizes of 100, 250 and 30 show the totals 100, 350 and 380 in turn, with a pause after each. When
// nothing was found the loop does not run and no figures appear beside the labels.
void CountFiles() {
  tallier.RunningTotal = 0;
  for (tallier.RunningCount = 1; tallier.RunningCount <= tallier.Files.FileCount;
       ++tallier.RunningCount) {
    tallier.RunningTotal += tallier.Files.FileSizes[tallier.RunningCount];
    ShowResult(kCountRow, tallier.RunningCount);
    ShowResult(kTotalRow, tallier.RunningTotal);
    Pause(80);
  }
}

}  // namespace

void Tallier() {
  tallier.FileSpecification = "";
  tallier.DriveField = "";
  tallier.PathField = "";
  DrawScreen();
  ReadEntries();
  WriteAt(kLabelColumn, kCountRow, "Number of files found    : ");
  WriteAt(kLabelColumn, kTotalRow, "Total bytes in files     : ");
  // The search takes the drive as a single character, so only the first one of the entry is passed
  // on.
  SearchFiles(tallier.Files, SearchVariant::kSizeTool, static_cast<char>(tallier.DriveField.At(1)),
              "\\" + tallier.PathField, tallier.FileSpecification);
  CountFiles();
  ShowMessage("Total Bytes in this directory calculated - Hit [Enter]");
  // Keeps the results on the screen until Enter; what is typed is dropped.
  ReadLine();
  ClearScreen();
  WriteAt(1, 1, "Thankyou for using Tallier - returning to MS-DOS ..........");
  Pause(1000);
  ClearScreen();
}
