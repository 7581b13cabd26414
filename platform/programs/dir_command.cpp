/*
 * Formats a directory as text lines and sends them to the caller's output. RunDir checks the
 * parameters, resolves the typed name to a drive, directory and pattern, and collects label,
 * entries and free space before it writes the first line, so a failure in any of these leaves no
 * partial listing. Only then come the header, the matching entries and the closing total.
 */
#include "platform/programs/dir_command.h"

#include <cstdio>

#include "platform/dos/dos_names.h"

namespace programs {

std::string ListingLine(const dos::DirEntry& entry) {
  std::string line = entry.name;
  // Padding to 8 and then to 12 keeps the size in column 13 even when the extension is empty:
  // NOTES becomes five letters and seven blanks.
  line.resize(8, ' ');
  line += ' ';
  line += entry.extension;
  line.resize(12, ' ');
  char size[16];
  if (entry.IsDirectory())
    std::snprintf(size, sizeof size, " <DIR>   ");
  else
    std::snprintf(size, sizeof size, "%9lu", static_cast<unsigned long>(entry.size));
  const int hour = entry.stamp.Hour();
  const int twelve_hour = hour % 12 == 0 ? 12 : hour % 12;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "  %2d-%02d-%02d  %2d:%02d%c", entry.stamp.Month(),
                entry.stamp.Day(), entry.stamp.Year() % 100, twelve_hour, entry.stamp.Minute(),
                hour < 12 ? 'a' : 'p');
  return line + size + stamp;
}

std::string ClosingLine(std::uint64_t count, std::uint64_t free_bytes) {
  char line[64];
  std::snprintf(line, sizeof line, "%9llu File(s) %9llu bytes free",
                static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(free_bytes));
  return line;
}

namespace {

// Directories pass, so the dot entries count as files in the total too.
bool IsListed(const dos::DirEntry& entry) {
  using namespace dos::attribute;
  return (entry.attributes & (kHidden | kSystem | kVolumeLabel)) == 0;
}

// The label is taken by value so that its trailing blanks can be cut off; one made only of blanks
// counts as no label.
std::string VolumeLine(char drive, std::string label) {
  while (!label.empty() && label.back() == ' ') label.pop_back();
  const std::string start = std::string(" Volume in drive ") + drive;
  return label.empty() ? start + " has no label" : start + " is " + label;
}

}  // namespace

int RunDir(dos::System& system, const std::vector<std::string>& parameters, Output& output) {
  std::string typed;
  for (const std::string& parameter : parameters) {
    if (IsSwitch(parameter)) {
      ShowOnScreen("Invalid switch - " + parameter);
      return 1;
    }
    if (!typed.empty()) {
      ShowOnScreen("Too many parameters - " + parameter);
      return 1;
    }
    typed = parameter;
  }
  FileSpec spec;
  std::unique_ptr<dos::Volume> volume;
  dos::Error error = ResolveFileSpec(system, typed, spec, volume);
  // The listing and the free space of the drive show a redirected file on it as emptied.
  if (error == dos::Error::kNone) BeforeUsingDrive(output, spec.drive, *volume);
  // DIR NAME lists NAME.*, as DIR * lists everything.
  std::string pattern = spec.Pattern();
  // A typed dot stops the addition: JONES becomes JONES.*, but JONES.XYZ stays as it is.
  if (pattern.find('.') == std::string::npos) pattern += ".*";
  std::string label;
  std::vector<dos::DirEntry> entries;
  dos::DiskSpace space;
  if (error == dos::Error::kNone) error = volume->ReadLabel(label);
  if (error == dos::Error::kNone) error = EntriesFor(*volume, spec.directory, pattern, entries);
  if (error == dos::Error::kNone) error = volume->Space(space);
  if (error != dos::Error::kNone) {
    ShowOnScreen(MessageFor(error));
    return 1;
  }
  WriteLine(output, "");
  WriteLine(output, VolumeLine(spec.drive, label));
  WriteLine(output, " Directory of  " + dos::DisplayPath(spec.drive, spec.directory));
  WriteLine(output, "");
  std::uint64_t count = 0;
  for (const dos::DirEntry& entry : entries) {
    if (!IsListed(entry) || !dos::MatchesWildcard(pattern, entry.FullName())) continue;
    WriteLine(output, ListingLine(entry));
    ++count;
  }
  // The header is already written here, so a search without matches leaves four lines in the
  // output and its message on the screen.
  if (count == 0) {
    ShowOnScreen("File not found");
    return 1;
  }
  // Widening the first factor makes the whole product 64 bits wide.
  const std::uint64_t free_bytes =
      std::uint64_t{space.sectors_per_cluster} * space.bytes_per_sector * space.free_clusters;
  WriteLine(output, ClosingLine(count, free_bytes));
  return 0;
}

}  // namespace programs
