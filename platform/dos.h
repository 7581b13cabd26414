// DOS services as the programs use them. Drives are numbers: 0 the current drive, 1 A:,
// 2 B: and so on. A failed file, printer or directory operation ends the program with the
// run-time error message; no call ever prompts or waits for the user.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

// DOS function 36h: sectors per cluster x bytes per sector x total (free) clusters, capped at
// the largest signed 32-bit value; -1 for an invalid or not-ready drive.
std::int32_t TotalBytes(int drive);
std::int32_t FreeBytes(int drive);
// True when the disk in the drive refuses writes (its write-protect tab is set), asked
// without writing; false for a writable disk and for a drive that is missing or not ready.
bool WriteProtected(int drive);

// Whether DOS can read the disk in the drive where it keeps its layout: the boot sector, the
// FAT and the root directory. False for a drive that is missing, empty or not ready too.
bool DiskReadable(int drive);
// How many times the disk in the drive (any disk it held) failed DOS so far: a read or a write
// the medium refused, a write that read back other bytes. A program compares two counts to
// learn whether the calls in between, its children's too, met a failing disk.
std::uint32_t DiskFailures(int drive);

struct TodayDateResult {
  int year;
  int month;
  int day;
  int day_of_week;  // 0 = Sunday
};
TodayDateResult TodayDate();

// DOS function 4Bh: runs a child program and returns when it has ended. The child shares the
// screen and the cursor. Gives the child's exit code, or -1 when it could not be started;
// callers that do not look may ignore it.
int RunChild(const Text<255>& program, const Text<255>& command_tail);

// Enters a directory (and makes its drive current when the path starts with "d:"); a
// failure ends the program with the DOS error (15 for a drive that does not exist).
void ChangeDirectory(const Text<255>& path);

// Opens LPT1 in raw mode for the rest of the run; a printer that cannot be opened ends the
// program with the run-time error.
void OpenPrinter();
// WriteText's items, and CR LF, sent to the printer at once; a refused byte ends the program.
void PrintText(std::string_view text, int width = 0);
void PrintText(const char* text, int width = 0);
template <std::size_t Max>
void PrintText(const Text<Max>& text, int width = 0) {
  PrintText(text.View(), width);
}
void PrintText(char character, int width = 0);
void PrintText(std::int32_t number, int width = 0);
void PrintLineEnd();

// A text file read line by line from the current directory of the current drive.
struct TextFile {
  std::string contents;
  std::size_t position = 0;
  bool open = false;
};
// Opens a text file for reading; a failure ends the program (002 when it is missing).
void OpenForReading(TextFile& file, const Text<255>& name);
bool EndOfFile(const TextFile& file);
// The next line without its line end; a line over 255 characters is cut.
Text<255> ReadTextLine(TextFile& file);
void CloseFile(TextFile& file);
// Deletes a file when it exists; whether it did is not a failure.
void EraseFileIfPresent(const Text<255>& name);
