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

extern CopyJob Job;
extern FileTable Files;

// copy_form.cpp: start-up, frames, the four entries, the search and the route line.
void RunForm();

// target_disk.cpp: waits until the drive holds a ready, formatted and empty disk.
void CheckTargetDisk(char drive);

// copy_loop.cpp: copies every file of the table, spanning disks, and ends the program.
void RunCopy();
void ShowCopyStatus();

// disk_labels.cpp: the printed label of every target disk.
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
