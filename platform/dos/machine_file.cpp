// The machine file: [drives], [printer], [clock] and [programs], each optional. A section
// the file leaves out (or a [printer] without LPT1) keeps the default machine's part; a
// [drives] section names every drive there is. [programs] lines add to or replace the three
// built-in programs, and "none" takes one away. Keys are compared in any letter case; ";" or
// "#" at a line's start or after a blank begins a comment.
#include "platform/dos/machine_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/host_failure.h"
#include "platform/dos/printer.h"

namespace dos {
namespace {

// The first word of a drive, printer or program line, and what it stands for.
enum class DriveKind { kFolder, kImage, kImageBox, kNone };
// Read in both directions: KindNamed turns a word of the file into a kind, and NameOf turns the
// kind back into the word that failure messages show.
constexpr std::pair<std::string_view, DriveKind> kDriveKinds[] = {
    {"folder", DriveKind::kFolder},
    {"image", DriveKind::kImage},
    {"images", DriveKind::kImageBox},
    {"none", DriveKind::kNone},
};

enum class PortKind { kFile, kDevice, kPdf, kPng, kQueue, kNone };
constexpr std::pair<std::string_view, PortKind> kPortKinds[] = {
    {"file", PortKind::kFile}, {"device", PortKind::kDevice}, {"pdf", PortKind::kPdf},
    {"png", PortKind::kPng},   {"queue", PortKind::kQueue},   {"none", PortKind::kNone},
};

// The last word of a queue line: how its jobs' paper is drawn (pdf when it is left out).
constexpr std::pair<std::string_view, std::optional<PaperFormat>> kQueueDrawings[] = {
    {"pdf", PaperFormat::kPdf},
    {"png", PaperFormat::kPng},
    {"none", std::nullopt},
};

// "builtin NAME" gives one of our own programs, by these names.
constexpr std::pair<std::string_view, ProgramSpec::Kind> kBuiltinPrograms[] = {
    {"command", ProgramSpec::Kind::kCommand},
    {"attrib", ProgramSpec::Kind::kAttrib},
    {"killdir", ProgramSpec::Kind::kKilldir},
};

// Compares letter for letter. KindAndRest lowercases the first word of a value, but the name after
// "builtin" arrives as it was written, so "builtin command" is found and "builtin Command" is not.
template <typename Kind, std::size_t kCount>
std::optional<Kind> KindNamed(const std::pair<std::string_view, Kind> (&kinds)[kCount],
                              std::string_view word) {
  for (const auto& [name, kind] : kinds)
    if (name == word) return kind;
  return std::nullopt;
}

// A kind that has no entry in the table gives an empty string.
template <typename Kind, std::size_t kCount>
std::string NameOf(const std::pair<std::string_view, Kind> (&kinds)[kCount], Kind wanted) {
  for (const auto& [name, kind] : kinds)
    if (kind == wanted) return std::string(name);
  return {};
}

// One drive, printer or program line of the machine, checked but not yet built.
struct DriveLine {
  char letter = 'C';
  DriveKind kind = DriveKind::kNone;
  // Already expanded by ExpandPath; empty for a drive without a disk.
  std::string path;
  // Read only for a box of images; for the other kinds it is a filler.
  DiskSize size = DiskSize::k720K;
};

struct PortLine {
  PortKind kind = PortKind::kNone;
  std::string path;
  // Empty when the jobs are not to be drawn ("none"). BuildPrinter looks at it for a queue only,
  // so the value the other kinds carry has no effect.
  std::optional<PaperFormat> drawn;  // a queue's
};

struct ProgramLine {
  std::string dos_path;
  ProgramSpec spec;
};

// What a machine file says. A section the file leaves out keeps the default machine's.
struct MachineDescription {
  // No value and an empty list differ: without a [drives] heading Apply puts in A, B and C, while
  // a heading with no lines under it sets no drive at all.
  std::optional<std::vector<DriveLine>> drives;
  std::optional<PortLine> printer;
  std::optional<DosDate> date;
  // Stays without a value when the file does not say, and is handed to the system that way, so
  // "not said" can be told from "off".
  std::optional<bool> verify;
  std::vector<ProgramLine> programs;
  undo::Limits undo;
};

// The carriage return counts as a blank, so that a file with CRLF line ends reads like one with
// plain LF. Text of nothing but blanks comes back empty.
std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// A ";" or "#" at the start of a line or after a blank starts a comment.
std::string WithoutComment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The blank is asked for so that a path may hold these marks: "image /x/a#1.img" stays whole,
    // while "image /x/a.img #old" is cut after the blank, which Trim then removes.
    if ((line[i] == ';' || line[i] == '#') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

// Changes only the ASCII letters, whatever the locale, so the bytes of UTF-8 text pass through
// untouched.
std::string Lowercase(std::string text) {
  for (char& character : text)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  return text;
}

std::string HomeFolder() {
  // An empty HOME counts as unset; then the user's password entry decides, and the root folder is
  // the last resort.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
    return user->pw_dir;
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the default under
// the home folder.
std::string XdgFolder(const char* variable, const char* under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return HomeFolder() + "/" + under_home;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  // ERANGE means only that the buffer is too small, so it is doubled and the call repeated.
  // Another error, such as a current folder that has been removed, ends the loop with ".".
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// A leading "~" is the home folder; other relative paths start at the base folder.
std::string ExpandPath(const std::string& path, const std::string& base) {
  // Only the tilde is cut off, so "~/disks" keeps its slash and becomes HOME/disks. "~name" is not
  // looked up as another user's home; it falls through as a relative path.
  if (path == "~" || path.starts_with("~/")) return HomeFolder() + path.substr(1);
  if (path.starts_with("/")) return path;
  // Gives the base without a trailing "/.", because host places are later matched by comparing
  // paths as text, and "/x/." would not be found at the start of "/x/file".
  if (path == ".") return base;
  return base + "/" + path;
}

void MakeFolders(const std::string& path) {
  // Starts past the leading slash and makes one level per turn: "/a/b/c" makes /a, /a/b and
  // /a/b/c. When no slash is left, substr takes the whole path, and the loop ends after that last
  // folder. The result of mkdir is ignored, since the upper folders normally exist already; a real
  // failure is not reported here.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);
    if (slash == std::string::npos) return;
  }
}

// The whole file, or false with errno's reason (also for a folder).
bool ReadWholeFile(const std::string& path, std::string& contents, int& reason) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    reason = errno;
    return false;
  }
  char buffer[8192];
  contents.clear();
  while (true) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Opening a folder for reading succeeds; it is the read that fails, with EISDIR. The reason is
    // saved before close can change errno.
    if (got < 0) reason = errno;
    if (got <= 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  // The caller must pass `reason` in as 0: it is set only on failure, and here it alone tells the
  // end of the file from a failed read, as both leave the loop.
  return reason == 0;
}

bool ParseDate(const std::string& text, DosDate& date) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // Digits only where digits stand: sscanf alone would take "+5" or " 5" for a month.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  // The length is tested first, so positions 4 and 7 exist when they are looked at. sscanf must
  // fill exactly three numbers; a fourth item would mean that something follows the day.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3)
    return false;
  // February has 29 here, and the leap year is tested apart: 1999-02-29 passes the table and is
  // then refused, while 2000-02-29 passes both, since 2000 divides by 400.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month's range has to be tested before kDays is indexed with it. `date` is written only
  // after every test has passed.
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap))
    return false;
  date.year = year;
  date.month = month;
  date.day = day;
  return true;
}

// The text as a terminal may show it: control bytes (C0, DEL, C1) and bytes that are not
// well-formed UTF-8 as \xHH, so that nothing in a broken file moves the cursor, changes the
// terminal or cuts the message short.
std::string Printable(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The first byte tells how long the character is; 0 marks a byte to be escaped. C0 and C1
    // could begin only overlong forms, and F5 and above only code points past the last one, so
    // they count as 0 too.
    std::size_t length = byte >= 0x20 && byte < 0x7F    ? 1
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                        : 0;
    // The mask keeps the first byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC thus starts with 2, becomes 0x82 and ends as 0x20AC.
    char32_t code = length <= 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      // Past the end of the text a 0 stands in, which is no continuation byte, so a character cut
      // off at the end is escaped and nothing is read out of bounds.
      const auto next = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
      if ((next & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF and the C1 controls.
    static constexpr char32_t kLeast[] = {0, 0, 0xA0, 0x800, 0x10000};
    // kLeast is indexed by the length. Two bytes can hold values from 0x80 on; the 0xA0 turns away
    // the C1 controls as well, so C2 9B is shown as \xc2\x9b.
    if (length > 1 &&
        (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
      length = 0;
    if (length == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      // Moves on by one byte only, even when a longer character was expected, so that a good
      // character right after a broken first byte is still shown as itself.
      ++at;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

// Reads a machine file line by line into a description; false with "file:line: what".
class MachineFileParser {
 public:
  // `file` serves only for the messages and `folder` only for relative paths. The line count and
  // the keys seen are never reset, so one parser reads one file.
  MachineFileParser(std::string file, std::string folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}

  bool Parse(std::istream& input, MachineDescription& machine, std::string& error) {
    std::string raw;
    std::string section;
    while (std::getline(input, raw)) {
      ++line_;
      const std::string text = Trim(WithoutComment(raw));
      if (text.empty()) continue;
      if (text.front() == '[') {
        if (text.back() != ']') return Fail("a section name must end with \"]\"", error);
        section = Lowercase(Trim(text.substr(1, text.size() - 2)));
        if (section != "drives" && section != "printer" && section != "clock" && section != "dos" &&
            section != "programs" && section != "undo")
          return Fail("unknown section [" + text.substr(1, text.size() - 2) + "]", error);
        // Done at the heading and not at the first entry, so that an empty [drives] section counts
        // as given. A second [drives] heading continues the same list.
        if (section == "drives" && !machine.drives) machine.drives.emplace();
        continue;
      }
      // The first "=" divides the line, so a value such as a path may contain more of them, but a
      // key cannot.
      const std::size_t equals = text.find('=');
      if (equals == std::string::npos)
        return Fail("\"key = value\" expected, not \"" + text + "\"", error);
      const std::string key = Trim(text.substr(0, equals));
      const std::string value = Trim(text.substr(equals + 1));
      if (section.empty()) return Fail("\"" + key + "\" stands before any section", error);
      // The section is part of the remembered name, so the same key may stand in two sections. As
      // the set lasts for the whole file, a repeat is also found when a section is opened a second
      // time, and "c" repeats "C".
      if (!seen_.insert(section + "/" + Lowercase(key)).second)
        return Fail("\"" + key + "\" is given twice in [" + section + "]", error);
      // Under [drives] the list exists, because its heading made it. The last branch stands for
      // [programs] without testing for it: a section added to the list of known names above needs
      // a branch here too, or its lines are read as programs.
      const bool parsed = section == "drives"    ? DriveEntry(key, value, *machine.drives, error)
                          : section == "printer" ? PrinterEntry(key, value, machine, error)
                          : section == "clock"   ? ClockEntry(key, value, machine, error)
                          : section == "undo"    ? UndoEntry(key, value, machine, error)
                          : section == "dos"     ? DosEntry(key, value, machine, error)
                                                 : ProgramEntry(key, value, machine, error);
      if (!parsed) return false;
    }
    return true;
  }

 private:
  // Returns false so that a caller can report and give up in one statement. The whole message goes
  // through Printable, as it quotes the file's name and text.
  bool Fail(const std::string& what, std::string& error) const {
    error = Printable(file_ + ":" + std::to_string(line_) + ": " + what);
    return false;
  }

  // "kind rest": the first word and what follows it.
  static std::pair<std::string, std::string> KindAndRest(const std::string& value) {
    // Only the first word is lowercased: "IMAGE /x/Disk.img" gives "image" and "/x/Disk.img",
    // since letter case matters in a host path.
    const std::size_t blank = value.find_first_of(" \t");
    if (blank == std::string::npos) return {Lowercase(value), {}};
    return {Lowercase(value.substr(0, blank)), Trim(value.substr(blank))};
  }

  bool DriveEntry(const std::string& key, const std::string& value, std::vector<DriveLine>& drives,
                  std::string& error) {
    const std::string letter = Capitals(key);
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
      return Fail("unknown key \"" + key + "\" in [drives] (a drive letter A to Z)", error);
    auto [word, rest] = KindAndRest(value);
    const std::optional<DriveKind> kind = KindNamed(kDriveKinds, word);
    DriveLine drive;
    drive.letter = letter[0];
    // An unknown word is stored as kNone, but `kind` itself stays without a value. The tests below
    // therefore ask `kind`, not the drive: an empty optional equals none of the kinds, so an
    // unknown word ends in the last branch as an error.
    drive.kind = kind.value_or(DriveKind::kNone);
    if (kind == DriveKind::kNone && rest.empty()) {
      // Nothing more to know: a drive without a disk.
    } else if ((kind == DriveKind::kFolder || kind == DriveKind::kImage) && !rest.empty()) {
      drive.path = ExpandPath(rest, folder_);
      // A missing image is a drive without a disk; a missing folder is a mistake.
      struct stat status {};
      if (kind == DriveKind::kFolder && ::stat(drive.path.c_str(), &status) != 0)
        return Fail("drive " + letter + ": the folder " + drive.path +
                        " cannot be used: " + std::strerror(errno),
                    error);
      if (kind == DriveKind::kFolder && !S_ISDIR(status.st_mode))
        return Fail("drive " + letter + ": " + drive.path + " is not a folder", error);
    } else if (kind == DriveKind::kImageBox) {
      // The size is the last word, so the folder's name may contain blanks: "images /x/My Disks
      // 720K" gives "/x/My Disks" and 720K. With a single word there is no blank to divide at, and
      // the line is refused.
      const std::size_t blank = rest.find_last_of(" \t");
      const std::optional<DiskSize> size =
          blank == std::string::npos ? std::nullopt : ParseDiskSize(rest.substr(blank + 1));
      if (!size)
        return Fail(
            "bad value \"" + value + "\" for drive " + letter +
                ": (images FOLDER SIZE, SIZE one of 160K 180K 320K 360K 720K 1.2M 1.44M 2.88M)",
            error);
      drive.path = ExpandPath(Trim(rest.substr(0, blank)), folder_);
      drive.size = *size;
    } else {
      return Fail("bad value \"" + value + "\" for drive " + letter +
                      ": (folder PATH, image PATH, images FOLDER SIZE or none)",
                  error);
    }
    drives.push_back(std::move(drive));
    return true;
  }

  bool PrinterEntry(const std::string& key, const std::string& value, MachineDescription& machine,
                    std::string& error) {
    if (Capitals(key) != "LPT1")
      return Fail("unknown key \"" + key + "\" in [printer] (LPT1)", error);
    auto [word, rest] = KindAndRest(value);
    const std::optional<PortKind> kind = KindNamed(kPortKinds, word);
    // A path must be there exactly when the kind is not "none": both "file" alone and "none /x"
    // are refused.
    if (!kind || (kind == PortKind::kNone) != rest.empty())
      return Fail("bad value \"" + value +
                      "\" for LPT1 (file PATH, device PATH, pdf PATH, png PATH, "
                      "queue FOLDER [pdf|png|none] or none)",
                  error);
    std::optional<PaperFormat> drawn = PaperFormat::kPdf;
    if (kind == PortKind::kQueue) {
      // The drawing is optional, so the last word is taken as one only if it is in the table:
      // "queue /x/jobs png" gives /x/jobs and png, and "queue /x/My Jobs" keeps its whole path. A
      // folder whose own last word is "pdf" after a blank needs the drawing written behind it.
      const std::size_t blank = rest.find_last_of(" \t");
      const std::string last =
          Lowercase(blank == std::string::npos ? rest : rest.substr(blank + 1));
      for (const auto& [name, drawing] : kQueueDrawings) {
        if (name != last) continue;
        // "queue png" has a drawing but no folder, so it is refused instead of being taken for a
        // folder named png.
        if (blank == std::string::npos)
          return Fail("bad value \"" + value + "\" for LPT1 (queue FOLDER [pdf|png|none])", error);
        drawn = drawing;
        rest = Trim(rest.substr(0, blank));
      }
    }
    // An empty path is kept empty, because ExpandPath would turn it into the base folder with a
    // slash; FindPrintQueue relies on this when it words its error.
    machine.printer = PortLine{*kind, rest.empty() ? rest : ExpandPath(rest, folder_), drawn};
    return true;
  }

  bool ClockEntry(const std::string& key, const std::string& value, MachineDescription& machine,
                  std::string& error) {
    if (Lowercase(key) != "date")
      return Fail("unknown key \"" + key + "\" in [clock] (date)", error);
    DosDate date;
    if (!ParseDate(value, date))
      return Fail("bad value \"" + value + "\" for date (YYYY-MM-DD, 1980 to 2099)", error);
    machine.date = date;
    return true;
  }

  // "keep = 50 runs" ("runs" may be left out; 0 keeps nothing), "size = 64M" (K, M or G).
  bool UndoEntry(const std::string& key, const std::string& value, MachineDescription& machine,
                 std::string& error) {
    const std::string name = Lowercase(key);
    if (name != "keep" && name != "size")
      return Fail("unknown key \"" + key + "\" in [undo] (keep, size)", error);
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    const std::string unit = Lowercase(Trim(value.substr(digits)));
    // More than nine digits are not converted but left at 0, and both keys refuse them below by
    // the digit count. Nine digits are at most 999999999, which fits the 32 bits of `runs`.
    const unsigned long long number =
        digits == 0 || digits > 9 ? 0 : std::strtoull(value.substr(0, digits).c_str(), nullptr, 10);
    if (name == "keep") {
      if (digits == 0 || digits > 9 || (unit != "runs" && unit != "run" && !unit.empty()))
        return Fail("bad value \"" + value + "\" for keep (a number of runs: 50 runs)", error);
      machine.undo.runs = static_cast<std::uint32_t>(number);
      return true;
    }
    static constexpr std::pair<std::string_view, unsigned> kUnits[] = {{"k", 10},
                                                                       {"m", 20},
                                                                       {"g", 30}};
    for (const auto& [suffix, shift] : kUnits) {
      // "64M" is 64 << 20, or 67108864 bytes. Six digits shifted by 30 stay well within 64 bits. A
      // bare number matches no suffix and is refused, and so is a size of 0, though "keep = 0" is
      // accepted.
      if (digits == 0 || digits > 6 || unit != suffix || number == 0) continue;
      machine.undo.bytes = number << shift;
      return true;
    }
    return Fail("bad value \"" + value + "\" for size (a size with K, M or G: 64M)", error);
  }

  bool DosEntry(const std::string& key, const std::string& value, MachineDescription& machine,
                std::string& error) {
    if (Lowercase(key) != "verify")
      return Fail("unknown key \"" + key + "\" in [dos] (verify)", error);
    const std::string word = Lowercase(value);
    if (word != "on" && word != "off")
      return Fail("bad value \"" + value + "\" for verify (on or off)", error);
    machine.verify = word == "on";
    return true;
  }

  bool ProgramEntry(const std::string& key, const std::string& value, MachineDescription& machine,
                    std::string& error) {
    TypedPath typed;
    VolumePath walked;
    // The key must name a drive and start at its root, since there is no current folder to
    // complete it from. A path that is empty once walked is refused too, as no program name is
    // left.
    if (SplitPath(key, typed) != Error::kNone || !typed.drive || !typed.absolute ||
        typed.components.empty() || WalkPath({}, typed, walked) != Error::kNone || walked.empty())
      return Fail("unknown key \"" + key +
                      "\" in [programs] (a full DOS path such as C:\\COMMAND.COM)",
                  error);
    auto [kind, rest] = KindAndRest(value);
    ProgramSpec spec;
    // Looked up before the first word is known to be "builtin"; the result counts only when both
    // are right, so a host path that happens to match changes nothing.
    const std::optional<ProgramSpec::Kind> builtin = KindNamed(kBuiltinPrograms, rest);
    if (kind == "builtin" && builtin) {
      spec = {*builtin, {}};
    } else if (kind == "host" && !rest.empty()) {
      spec = {ProgramSpec::Kind::kHost, ExpandPath(rest, folder_)};
    } else if (kind == "none" && rest.empty()) {
      spec = {ProgramSpec::Kind::kNone, {}};
    } else {
      return Fail("bad value \"" + value + "\" for " + key +
                      " (builtin command, builtin attrib, builtin killdir, host PATH or none)",
                  error);
    }
    // The program is filed under the walked path as DisplayPath writes it, not under the key as it
    // was typed.
    machine.programs.push_back({DisplayPath(*typed.drive, walked), std::move(spec)});
    return true;
  }

  std::string file_;
  std::string folder_;
  // Raised before a line is looked at, so messages count from 1; blank and comment lines count
  // too.
  int line_ = 0;
  // Entries have the form "section/key" in lowercase, such as "drives/c".
  std::set<std::string> seen_;
};

std::unique_ptr<Drive> BuildDrive(const DriveLine& line) {
  switch (line.kind) {
    case DriveKind::kFolder:
      return MakeFolderDrive(line.path);
    case DriveKind::kImage:
      return std::make_unique<ImageDrive>(line.path);
    case DriveKind::kImageBox:
      return std::make_unique<ImageBoxDrive>(line.path, line.size);
    case DriveKind::kNone:
      break;
  }
  return MakeEmptyDrive();
}

// `program` is passed on to the print queue only; the other printers do not use it.
std::unique_ptr<Printer> BuildPrinter(const PortLine& line, const std::string& program) {
  switch (line.kind) {
    case PortKind::kFile:
      return MakeFilePrinter(line.path);
    case PortKind::kDevice:
      return MakeDevicePrinter(line.path);
    case PortKind::kPdf:
      return MakePaperPrinter(line.path, PaperFormat::kPdf);
    case PortKind::kPng:
      return MakePaperPrinter(line.path, PaperFormat::kPng);
    case PortKind::kQueue:
      return MakeQueuePrinter(line.path, line.drawn, program);
    case PortKind::kNone:
      break;
  }
  return MakeNoPrinter();
}

// With XDG_DATA_HOME unset and the home folder /h this is /h/.local/share/floppykit.
std::string DataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share") + "/floppykit"; }

// The default machine's LPT1: the print queue in the data folder.
PortLine DefaultPrinter() {
  return PortLine{PortKind::kQueue, DataFolder() + "/printed", PaperFormat::kPdf};
}

// Fills in the default machine's part for every section the file left out, and builds it.
void Apply(MachineDescription machine, System& system, const std::string& program) {
  const std::string data = DataFolder();
  // The data folder is made only when a default part will lie in it, so a file that sets both
  // drives and printer leaves the home folder alone. The folders A, B and printed below it are not
  // made here.
  if (!machine.drives || !machine.printer) MakeFolders(data);
  if (!machine.drives) {
    // The size given for C only fills the field, since a folder drive takes none.
    machine.drives = {{'A', DriveKind::kImageBox, data + "/A", DiskSize::k720K},
                      {'B', DriveKind::kImageBox, data + "/B", DiskSize::k360K},
                      {'C', DriveKind::kFolder, CurrentFolder(), DiskSize::k720K}};
  }
  if (!machine.printer) machine.printer = DefaultPrinter();
  // The names of a machine loaded earlier must go first, or a failure could be told as a device
  // that no longer stands for that path.
  ForgetHostPlaces();
  for (const DriveLine& line : *machine.drives) {
    system.SetDrive(line.letter, BuildDrive(line));
    // A drive without a disk has no path and so names no place. The braces build a string of two
    // characters, "C:"; with parentheses the letter would be taken as a count of colons.
    if (line.kind != DriveKind::kNone)
      NameHostPlace(line.path, std::string{line.letter, ':'}, NameOf(kDriveKinds, line.kind));
  }
  system.SetPrinter(BuildPrinter(*machine.printer, program));
  if (machine.printer->kind != PortKind::kNone)
    NameHostPlace(machine.printer->path, "LPT1", NameOf(kPortKinds, machine.printer->kind));
  system.SetFixedDate(machine.date);
  system.set_undo_limits(machine.undo);
  system.SetVerify(machine.verify);
  // The built-in programs come first, so that the file's lines, set after them, can replace one or
  // take it away with "none".
  SetDefaultPrograms(system);
  for (ProgramLine& line : machine.programs) system.SetProgram(line.dos_path, std::move(line.spec));
}

// What the text of the machine file `file` says; relative paths in it start at its folder.
bool ParseMachineText(std::string_view contents, const std::string& file,
                      MachineDescription& machine, std::string& error) {
  // Only the name is used here, not the file itself: "box.ini" with the current folder /x/y makes
  // /x/y the start of relative paths, while messages still say "box.ini".
  const std::string absolute = file.starts_with("/") ? file : CurrentFolder() + "/" + file;
  MachineFileParser parser(file, absolute.substr(0, absolute.rfind('/')));
  // Some editors start a UTF-8 file with a byte order mark.
  if (contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
  std::istringstream input{std::string(contents)};
  return parser.Parse(input, machine, error);
}

// The description in the machine file LoadMachine reads; false with the error.
bool ReadMachine(MachineDescription& machine, std::string& error, const std::string& named) {
  std::string file = named;
  const char* variable = std::getenv("FLOPPYKIT_MACHINE");
  // The name passed in goes before the variable, and an empty variable counts as unset, so the
  // default file is then used and may be missing.
  if (file.empty() && variable != nullptr) file = variable;
  // Only a file somebody named must be there.
  const bool must_exist = !file.empty();
  if (file.empty()) file = XdgFolder("XDG_CONFIG_HOME", ".config") + "/floppykit/machine.ini";
  std::string contents;
  int reason = 0;
  if (ReadWholeFile(file, contents, reason))
    return ParseMachineText(contents, file, machine, error);
  // A missing default file leaves the description untouched, which later means the default machine
  // in every part. Only ENOENT is excused: a default file that exists but cannot be read is still
  // an error.
  if (!must_exist && reason == ENOENT) return true;
  error = Printable(file) + ": cannot be read: " + std::strerror(reason);
  return false;
}

}  // namespace

// Parses into a description that is then dropped, so no drive or printer is built. The answer
// still depends on the host, because a "folder" line is checked against the disk.
bool CheckMachineText(std::string_view contents, const std::string& file, std::string& error) {
  MachineDescription machine;
  return ParseMachineText(contents, file, machine, error);
}

void SetDefaultPrograms(System& system) {
  system.SetProgram("C:\\COMMAND.COM", {ProgramSpec::Kind::kCommand, {}});
  system.SetProgram("C:\\SYS\\ATTRIB.EXE", {ProgramSpec::Kind::kAttrib, {}});
  system.SetProgram("C:\\SYS\\KILLDIR.EXE", {ProgramSpec::Kind::kKilldir, {}});
}

bool LoadMachine(System& system, std::string& error, const std::string& named,
                 const std::string& program) {
  MachineDescription machine;
  // The whole file is read and checked before Apply touches the system, so a mistake in its last
  // line leaves the machine as it was.
  if (!ReadMachine(machine, error, named)) return false;
  Apply(std::move(machine), system, program);
  return true;
}

bool FindPrintQueue(std::string& folder, std::string& error, const std::string& named) {
  MachineDescription machine;
  if (!ReadMachine(machine, error, named)) return false;
  // Uses the same description as LoadMachine, so both agree on the queue, but builds nothing and
  // makes no folder: the path returned may not exist yet.
  const PortLine printer = machine.printer.value_or(DefaultPrinter());
  if (printer.kind != PortKind::kQueue) {
    // Reads, for example, "... is no print queue (pdf /x/out.pdf)", or just "(none)" for a port
    // without a path. `folder` is left unchanged on failure.
    error = "the machine's LPT1 is no print queue (" + NameOf(kPortKinds, printer.kind) +
            (printer.path.empty() ? "" : " " + Printable(printer.path)) + ")";
    return false;
  }
  folder = printer.path;
  return true;
}

}  // namespace dos
