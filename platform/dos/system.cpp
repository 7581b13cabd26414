#include "platform/dos/system.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/dos/dos_names.h"

namespace dos {
namespace {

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
  // A copy asks the time several times a second: the zone's rules are applied once a second.
  static std::time_t converted = -1;
  static std::tm local{};
  const std::time_t now = std::time(nullptr);
  if (now != converted) {
    localtime_r(&now, &local);
    converted = now;
  }
  return local;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& item : items) line += (line.empty() ? "" : "  ") + item;
  return line;
}

// The keys that open the disk changer of A: and B:, and their shorter fallbacks.
const std::string kChangerKeyA = "Shift+F11", kChangerKeyB = "Shift+F12";
const std::string kShortChangerKeyA = "Alt+A", kShortChangerKeyB = "Alt+B";

// The columns a UTF-8 text takes: one for each character (the status line's texts hold no
// double-width ones).
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

// Takes the last UTF-8 character off a text, or the first; never half of one.
void DropLastCharacter(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty()) text.pop_back();
}
void DropFirstCharacter(std::string& text) {
  std::size_t length = text.empty() ? 0 : 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    ++length;
  text.erase(0, length);
}

// Cuts an item by its last word while it keeps more than its label ("A: ", label_length
// bytes with the blank) and one word, else by a character; false when no more than the
// label is left.
bool ShortenItem(std::string& item, std::size_t label_length) {
  if (item.size() <= label_length) return false;
  const std::size_t blank = item.rfind(' ');
  if (blank != std::string::npos && blank >= label_length)
    item.erase(blank);
  else
    DropLastCharacter(item);
  while (!item.empty() && item.back() == ' ') item.pop_back();
  return item.size() > label_length;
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

Error Drive::Space(DiskSpace& space) {
  std::unique_ptr<Volume> volume;
  if (const Error error = Open(volume); error != Error::kNone) return error;
  return volume->Space(space);
}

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
  if (drives_[slot] != nullptr) drives_[slot]->SetVerify(verify_);
}

void System::SetVerify(std::optional<bool> verify) {
  verify_ = verify;
  for (const std::unique_ptr<Drive>& drive : drives_)
    if (drive != nullptr) drive->SetVerify(verify);
}

bool System::Verifying() {
  for (const std::unique_ptr<Drive>& drive : drives_)
    if (drive != nullptr && drive->Verifies()) return true;
  return false;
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

Error System::DriveSpace(char letter, DiskSpace& space) {
  Drive* drive = DriveFor(letter);
  if (drive == nullptr) return Error::kInvalidDrive;
  return drive->Space(space);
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
  // The root too: a volume may be opened on what an earlier call found of its disk.
  DirEntry entry;
  const Error error = volume->Stat(target.path, entry);
  if (error == Error::kFileNotFound || (error == Error::kNone && !entry.IsDirectory()))
    return Error::kPathNotFound;
  if (error != Error::kNone) return error;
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

std::string System::StatusLine(std::size_t width) {
  // Each floppy, the printer, then the disk changer's keys. Where that is too long, the key
  // hints are shortened first (each key in front of its drive, then the shorter keys, then
  // none), then the printer's item (from its front), and only then the facts about the
  // drives, the longest first, by their last words.
  struct Floppy {
    std::string item;  // "A: disk001.img 720K 0% used"
    bool removable = false;
    std::string key, short_key;
  };
  std::vector<Floppy> floppies;
  for (const char letter : {'A', 'B'}) {
    Drive* drive = DriveFor(letter);
    if (drive == nullptr) continue;
    floppies.push_back({std::string{letter, ':', ' '} + drive->Describe(), drive->Removable(),
                        letter == 'A' ? kChangerKeyA : kChangerKeyB,
                        letter == 'A' ? kShortChangerKeyA : kShortChangerKeyB});
  }
  // Where LPT1 goes; when it must be cut, its end stays (the file a path names), after "…".
  const std::string kPortLabel = "LPT1: ", kCut = "\u2026";
  std::string port_text = printer_ ? printer_->Describe() : std::string("none");
  std::string port = kPortLabel + port_text;

  enum class Hints { kApart, kInFront, kShortInFront, kNone };
  const auto line = [&](Hints hints) {
    std::vector<std::string> items;
    std::vector<std::string> keys;
    for (const Floppy& floppy : floppies) {
      const bool hinted = floppy.removable && hints != Hints::kNone;
      if (hinted && hints == Hints::kApart)
        keys.push_back(floppy.key + ": disks of " + floppy.item.substr(0, 2));
      if (hinted && hints == Hints::kInFront)
        items.push_back(floppy.key + " " + floppy.item);
      else if (hinted && hints == Hints::kShortInFront)
        items.push_back(floppy.short_key + " " + floppy.item);
      else
        items.push_back(floppy.item);
    }
    if (!port.empty()) items.push_back(port);
    items.insert(items.end(), keys.begin(), keys.end());
    return Joined(items);
  };
  const auto fits = [&](Hints hints) { return Columns(line(hints)) <= width; };
  for (const Hints hints : {Hints::kApart, Hints::kInFront, Hints::kShortInFront, Hints::kNone})
    if (fits(hints)) return line(hints);
  while (!port.empty() && !fits(Hints::kNone)) {
    DropFirstCharacter(port_text);
    port = port_text.empty() ? std::string() : kPortLabel + kCut + port_text;
  }
  if (fits(Hints::kNone)) return line(Hints::kNone);

  const std::size_t drive_label = std::string("A: ").size();
  for (;;) {
    const auto longest =
        std::max_element(floppies.begin(), floppies.end(), [](const Floppy& a, const Floppy& b) {
          return Columns(a.item) < Columns(b.item);
        });
    if (longest == floppies.end() || fits(Hints::kNone)) break;
    // Only the drives' letters left, and still too wide: the line as far as it goes.
    if (longest->item.size() <= drive_label) {
      std::string cut = line(Hints::kNone);
      while (Columns(cut) > width) DropLastCharacter(cut);
      return cut;
    }
    ShortenItem(longest->item, drive_label);
  }
  return line(Hints::kNone);
}

}  // namespace dos
