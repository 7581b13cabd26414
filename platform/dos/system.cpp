#include "platform/dos/system.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/dos/dos_names.h"

namespace dos {
namespace {

constexpr std::size_t kStatusWidth = 80;
constexpr std::size_t kChangeDirectoryMax = 127;

int Slot(char letter) {
  letter = AsciiCapital(letter);
  return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
}

// Sakamoto's day of week, 0 = Sunday.
int DayOfWeek(int year, int month, int day) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& item : items) line += (line.empty() ? "" : "  ") + item;
  return line;
}

// The keys that open the disk changer of A: and B:.
const std::string kChangerKeyA = "Shift+F11", kChangerKeyB = "Shift+F12";

// Shortens the longest item, by its last word while it has more than its label
// ("Shift+F11 A: ") and one word, else by a character, until the items fit in the width.
void FitItems(std::vector<std::string>& items, std::size_t width) {
  const std::size_t kLabel = kChangerKeyA.size() + 4;
  while (Joined(items).size() > width) {
    auto longest = std::max_element(items.begin(), items.end(),
                                    [](const std::string& a, const std::string& b) {
                                      return a.size() < b.size();
                                    });
    if (longest->empty()) return;
    const std::size_t blank = longest->rfind(' ');
    if (blank != std::string::npos && blank >= kLabel)
      longest->erase(blank);
    else
      longest->pop_back();
    while (!longest->empty() && longest->back() == ' ') longest->pop_back();
  }
}

}  // namespace

DosStamp DosStamp::From(int year, int month, int day, int hour, int minute, int second) {
  DosStamp stamp;
  stamp.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  stamp.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return stamp;
}

System::System() = default;
System::~System() = default;

bool Drive::Insert(const DiskSlot&, std::string& why_not) {
  why_not = "takes no disks";
  return false;
}

bool Drive::Eject(std::string& why_not) {
  why_not = "takes no disks";
  return false;
}

void System::SetDrive(char letter, std::unique_ptr<Drive> drive) {
  const int slot = Slot(letter);
  if (slot < 0) return;
  drives_[slot] = std::move(drive);
  current_directories_[slot].clear();
}

Drive* System::DriveFor(char letter) {
  const int slot = Slot(letter);
  return slot < 0 ? nullptr : drives_[slot].get();
}

Error System::OpenVolume(char letter, std::unique_ptr<Volume>& volume) {
  Drive* drive = DriveFor(letter);
  if (drive == nullptr) return Error::kInvalidDrive;
  return drive->Open(volume);
}

Error System::SyncDrives() {
  Error first = Error::kNone;
  for (const std::unique_ptr<Drive>& drive : drives_) {
    if (drive == nullptr) continue;
    const Error error = drive->Sync();
    if (first == Error::kNone) first = error;
  }
  return first;
}

Error System::SelectDrive(char letter) {
  if (DriveFor(letter) == nullptr) return Error::kInvalidDrive;
  current_drive_ = static_cast<char>('A' + Slot(letter));
  return Error::kNone;
}

const VolumePath& System::CurrentDirectory(char letter) {
  static const VolumePath kRoot;
  const int slot = Slot(letter);
  return slot < 0 ? kRoot : current_directories_[slot];
}

Error System::Resolve(std::string_view typed, ResolvedPath& resolved) {
  TypedPath path;
  if (const Error error = SplitPath(typed, path); error != Error::kNone) return error;
  const char letter = path.drive.value_or(current_drive_);
  if (DriveFor(letter) == nullptr) return Error::kInvalidDrive;
  VolumePath walked;
  if (const Error error = WalkPath(CurrentDirectory(letter), path, walked); error != Error::kNone)
    return error;
  resolved.drive = letter;
  resolved.path = std::move(walked);
  return Error::kNone;
}

Error System::ChangeDirectory(std::string_view path) {
  path = path.substr(0, kChangeDirectoryMax);
  if (path.size() >= 2 && path[1] == ':') {
    if (const Error error = SelectDrive(path[0]); error != Error::kNone) return error;
    if (path.size() == 2) return Error::kNone;
  }
  if (path.empty()) return Error::kPathNotFound;
  ResolvedPath target;
  if (const Error error = Resolve(path, target); error != Error::kNone) return error;
  std::unique_ptr<Volume> volume;
  if (const Error error = OpenVolume(target.drive, volume); error != Error::kNone) return error;
  if (!target.path.empty()) {
    DirEntry entry;
    const Error error = volume->Stat(target.path, entry);
    if (error == Error::kFileNotFound || (error == Error::kNone && !entry.IsDirectory()))
      return Error::kPathNotFound;
    if (error != Error::kNone) return error;
  }
  current_directories_[Slot(target.drive)] = std::move(target.path);
  return Error::kNone;
}

DosDate System::Today() const {
  DosDate today;
  if (fixed_date_) {
    today = *fixed_date_;
  } else {
    const std::tm local = LocalNow();
    today.year = local.tm_year + 1900;
    today.month = local.tm_mon + 1;
    today.day = local.tm_mday;
  }
  today.day_of_week = DayOfWeek(today.year, today.month, today.day);
  return today;
}

DosStamp System::Now() const {
  const DosDate today = Today();
  const std::tm local = LocalNow();
  return DosStamp::From(today.year, today.month, today.day, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

void System::SetPrinter(std::unique_ptr<Printer> printer) { printer_ = std::move(printer); }

void System::SetProgram(std::string_view dos_path, ProgramSpec spec) {
  programs_[Capitals(dos_path)] = std::move(spec);
}

std::optional<ProgramSpec> System::ProgramAt(std::string_view dos_path) const {
  const auto found = programs_.find(Capitals(dos_path));
  if (found == programs_.end()) return std::nullopt;
  return found->second;
}

std::string System::StatusLine() {
  // Each floppy, the printer, then the disk changer's keys; when that is too long for the 80
  // columns each key goes in front of its drive instead, and the longest descriptions are cut.
  std::vector<std::string> drives, marked, keys;
  for (const char letter : {'A', 'B'}) {
    Drive* drive = DriveFor(letter);
    if (drive == nullptr) continue;
    const std::string item = std::string{letter, ':', ' '} + drive->Describe();
    const std::string key = letter == 'A' ? kChangerKeyA : kChangerKeyB;
    drives.push_back(item);
    marked.push_back(drive->Removable() ? key + " " + item : item);
    if (drive->Removable()) keys.push_back(key + ": disks of " + letter + ":");
  }
  const std::string port = "LPT1: " + (printer_ ? printer_->Describe() : std::string("none"));
  drives.push_back(port);
  marked.push_back(port);
  drives.insert(drives.end(), keys.begin(), keys.end());
  if (Joined(drives).size() <= kStatusWidth) return Joined(drives);
  FitItems(marked, kStatusWidth);
  return Joined(marked);
}

}  // namespace dos
