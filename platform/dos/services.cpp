// The DOS services the programs call, over the machine's dos::System.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/host_failure.h"
#include "platform/dos/system.h"
#include "platform/machine.h"

namespace {

constexpr char kEndOfText = 0x1A;

dos::System* ThisDos() { return pc::ThisMachine().dos; }

// Ends the program with the error's run-time error when the call failed.
void Check(dos::Error error) {
  if (error != dos::Error::kNone) RunTimeError(dos::Number(error));
}

// The letter of a drive given by number, 0 the current drive; 0 for no drive.
char DriveLetter(const dos::System* system, int drive) {
  if (system == nullptr || drive < 0 || drive > 26) return 0;
  return drive == 0 ? system->current_drive() : static_cast<char>('A' + drive - 1);
}

// The volume in a drive given by number, 0 the current drive.
dos::Error OpenDriveVolume(int drive, std::unique_ptr<dos::Volume>& volume) {
  dos::System* system = ThisDos();
  const char letter = DriveLetter(system, drive);
  if (letter == 0) return dos::Error::kInvalidDrive;
  return system->OpenVolume(letter, volume);
}

// Function 36h's product; -1 when the drive is missing or not ready.
std::int32_t DiskBytes(int drive, bool free_only) {
  dos::System* system = ThisDos();
  const char letter = DriveLetter(system, drive);
  dos::DiskSpace space;
  if (letter == 0 || system->DriveSpace(letter, space) != dos::Error::kNone) return -1;
  const std::uint64_t bytes = std::uint64_t{space.sectors_per_cluster} * space.bytes_per_sector *
                              (free_only ? space.free_clusters : space.total_clusters);
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
}

// A file named the way a program types it, in the current directory of the current drive
// unless the name says otherwise.
dos::Error OpenFileVolume(const Text<255>& name, std::unique_ptr<dos::Volume>& volume,
                          dos::ResolvedPath& where) {
  dos::System* system = ThisDos();
  if (system == nullptr) return dos::Error::kInvalidDrive;
  if (const dos::Error error = system->Resolve(name.View(), where); error != dos::Error::kNone)
    return error;
  if (where.path.empty()) return dos::Error::kAccessDenied;
  return system->OpenVolume(where.drive, volume);
}

void Print(std::string_view text, int width) {
  dos::ForgetHostFailure();
  dos::System* system = ThisDos();
  dos::Printer* printer = system == nullptr ? nullptr : system->printer();
  if (printer == nullptr) RunTimeError(dos::Number(dos::Error::kNotReady));
  const std::size_t padding =
      width > 0 ? std::max<std::size_t>(static_cast<std::size_t>(width), text.size()) - text.size()
                : 0;
  if (padding > 0) Check(printer->Send(std::string(padding, ' ')));
  Check(printer->Send(text));
}

}  // namespace

std::int32_t TotalBytes(int drive) { return DiskBytes(drive, false); }
std::int32_t FreeBytes(int drive) { return DiskBytes(drive, true); }

bool WriteProtected(int drive) {
  std::unique_ptr<dos::Volume> volume;
  return OpenDriveVolume(drive, volume) == dos::Error::kNone &&
         volume->CheckWritable() == dos::Error::kWriteProtected;
}

bool DiskReadable(int drive) {
  std::unique_ptr<dos::Volume> volume;
  dos::DiskSpace space;
  std::vector<dos::DirEntry> root;
  return OpenDriveVolume(drive, volume) == dos::Error::kNone &&
         volume->Space(space) == dos::Error::kNone && volume->List({}, root) == dos::Error::kNone;
}

std::uint32_t DiskFailures(int drive) {
  dos::System* system = ThisDos();
  if (system == nullptr || drive < 0 || drive > 26) return 0;
  const char letter = drive == 0 ? system->current_drive() : static_cast<char>('A' + drive - 1);
  const dos::Drive* slot = system->DriveFor(letter);
  return slot == nullptr ? 0 : static_cast<std::uint32_t>(slot->MediumFailureCount());
}

TodayDateResult TodayDate() {
  dos::System* system = ThisDos();
  const dos::DosDate today = system == nullptr ? dos::DosDate{} : system->Today();
  return {today.year, today.month, today.day, today.day_of_week};
}

void ChangeDirectory(const Text<255>& path) {
  dos::ForgetHostFailure();
  dos::System* system = ThisDos();
  Check(system == nullptr ? dos::Error::kInvalidDrive : system->ChangeDirectory(path.View()));
}

void OpenPrinter() {
  dos::ForgetHostFailure();
  dos::System* system = ThisDos();
  dos::Printer* printer = system == nullptr ? nullptr : system->printer();
  Check(printer == nullptr ? dos::Error::kNotReady : printer->Open());
}

void PrintText(std::string_view text, int width) { Print(text, width); }
void PrintText(const char* text, int width) { Print(text, width); }
void PrintText(char character, int width) { Print(std::string_view(&character, 1), width); }
void PrintText(std::int32_t number, int width) { Print(std::to_string(number), width); }
void PrintLineEnd() { Print("\r\n", 0); }

// What the host refused before this call stays noted: the file read is mostly one a child
// has just written, and its failure to write it is the reason the file is not there.
void OpenForReading(TextFile& file, const Text<255>& name) {
  std::unique_ptr<dos::Volume> volume;
  dos::ResolvedPath where;
  Check(OpenFileVolume(name, volume, where));
  std::string bytes;
  Check(volume->ReadFile(where.path, bytes));
  // A Ctrl-Z ends a DOS text file.
  bytes.erase(std::min(bytes.find(kEndOfText), bytes.size()));
  file.contents = std::move(bytes);
  file.position = 0;
  file.open = true;
}

bool EndOfFile(const TextFile& file) { return !file.open || file.position >= file.contents.size(); }

Text<255> ReadTextLine(TextFile& file) {
  if (EndOfFile(file)) return Text<255>();
  const std::string_view rest = std::string_view(file.contents).substr(file.position);
  const std::size_t end = std::min(rest.find('\n'), rest.size());
  std::string_view line = rest.substr(0, end);
  file.position += std::min(end + 1, rest.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Text<255>(line);
}

void CloseFile(TextFile& file) {
  file.contents.clear();
  file.position = 0;
  file.open = false;
}

void EraseFileIfPresent(const Text<255>& name) {
  std::unique_ptr<dos::Volume> volume;
  dos::ResolvedPath where;
  if (OpenFileVolume(name, volume, where) == dos::Error::kNone) volume->DeleteFile(where.path);
}
