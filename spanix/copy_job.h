// SPANIX's program-wide state and the procedures that share it: the form, the target disk
// check, the copy loop, the disk labels and the label date.
#pragma once

#include <cstdint>

#include "dirsearch/dirsearch.h"
#include "platform/text.h"

// Where an entry field of the form begins.
struct FieldPosition {
  int Column = 0;
  int Row = 0;
};

struct CopyJob {
  // The form.
  Text<18> FileSpec;
  Text<18> PathSpec;
  char SourceDrive = 'C';
  char TargetDrive = 'A';
  Text<10> ShortDate;
  FieldPosition FileSpecField;
  FieldPosition PathSpecField;
  FieldPosition SourceDriveField;
  FieldPosition TargetDriveField;
  // The target disk as last measured; -1 while the drive is not ready.
  std::int32_t TargetSize = 0;
  std::int32_t TargetFree = 0;
  // The copy loop.
  std::int16_t FileIndex = 1;
  std::int16_t DiskNumber = 1;
  std::int16_t FilesToCopy = 0;
  std::int16_t FilesCopied = 0;
  // The label of the current disk.
  std::int16_t LabelLines = 1;
  std::int16_t FilesOnLabel = 0;
  Text<255> LabelHeader;
};

// SPANIX's whole state, for the whole run: the job and the table of the files it copies.
struct SpanixRecord {
  CopyJob Job;
  FileTable Files;
};

extern SpanixRecord spanix;

// copy_form.cpp: start-up, frames, the four entries, the search and the route line.
void RunForm();

// target_disk.cpp: waits until the drive holds a ready, formatted and empty disk.
void CheckTargetDisk(char drive);

// copy_loop.cpp: copies every file of the table, spanning disks, and ends the program.
void RunCopy();
void ShowCopyStatus();

// disk_labels.cpp: the printed label of every target disk.
// The printer codes SendPrinterCode knows, by what SPANIX sends them for; 7 to 12 and 15 are
// the ESC/P commands of their names, the others are the label printer's own (ESC I n, ESC %).
namespace printer_code {
inline constexpr int kHeader360 = 1;    // ESC I 2: before a 360K label's header
inline constexpr int kHeader720 = 2;    // ESC I 10: before a 720K label's header
inline constexpr int kNames360 = 3;     // ESC I 18: after a 360K label's rule, for the names
inline constexpr int kPrintMode0 = 4;   // ESC I 0: around later 720K headers, and at the end
inline constexpr int kPrintMode8 = 5;   // ESC I 8: not sent
inline constexpr int kPrintMode16 = 6;  // ESC I 16: not sent
inline constexpr int kEmphasisedOn = 7;
inline constexpr int kEmphasisedOff = 8;
inline constexpr int kUnderlineOn = 9;
inline constexpr int kUnderlineOff = 10;
inline constexpr int kDoubleWidthOn = 11;
inline constexpr int kDoubleWidthOff = 12;
inline constexpr int kLabelsEnd = 13;    // ESC % 4 <: after the last label
inline constexpr int kLabelsStart = 14;  // ESC % 4 >: at start-up
inline constexpr int kCondensedOn = 15;  // the 720K label's names
}  // namespace printer_code
void SendPrinterCode(int code);
void BeginLabel(std::int16_t disk_number);
void ListOnLabel(const Text<12>& name);
void CloseLabel();
void EndLabels();

// date_text.cpp: today's date as "Sun., Jan.  5, 1992", and the labels' " 5/ 1/92".
Text<255> DateText();
void MakeShortDate();

// A whole number in decimal without padding, for messages and label headers.
Text<11> DecimalText(std::int32_t number);
