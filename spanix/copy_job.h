// SPANIX's program-wide state: the entries of the form and where they stand, the target disk
// as last measured, the counters of the copy loop and the label of the current disk, with the
// table of the files the run copies.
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
