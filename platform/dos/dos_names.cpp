/*
 * Turns typed DOS names, wildcards and paths into fixed capital forms, working on strings alone
 * without touching a disk. A path goes through SplitPath, which cuts it into components, and then
 * WalkPath, which checks names with CanonicalName and applies them to a starting directory;
 * DisplayPath writes the outcome for the screen. A pattern and a name meet as two strings of 11
 * characters, from WildcardForm and EntryForm, so that matching compares position by position.
 * Refused input comes back as an empty string, false or an Error, and the only shared data is a
 * constant table.
 */
#include "platform/dos/dos_names.h"

#include <algorithm>
#include <array>

#include "platform/cp437/cp437.h"

namespace dos {
namespace {

// Splits "BASE.EXT" at its first full stop; false when there is more than one.
bool SplitFields(std::string_view typed, std::string_view& base, std::string_view& extension,
                 bool& has_dot) {
  // With no full stop `dot` is npos, and the whole text becomes the base. "A.B.C" gives "A" and
  // "B.C"; the stop left in the extension makes the answer false, though the outputs are filled
  // all the same.
  const std::size_t dot = typed.find('.');
  has_dot = dot != std::string_view::npos;
  base = typed.substr(0, dot);
  extension = has_dot ? typed.substr(dot + 1) : std::string_view();
  return extension.find('.') == std::string_view::npos;
}

// One field of a wildcard as function 29h fills it: "*" gives "?" to the end of the field.
// What an invalid field leaves in `out` is not to be used.
bool FillWildcardField(std::string_view field, std::size_t width, std::string& out) {
  // Base and extension are appended to the same string, so a field's length counts from here: from
  // 0 for the base, from 8 for the extension.
  const std::size_t start = out.size();
  for (char character : field) {
    if (character == '*') {
      out.resize(start + width, '?');
      break;
    }
    if (character != '?' && !IsNameCharacter(character)) return false;
    out.push_back(Capital(character));
  }
  if (out.size() - start > width) return false;
  out.resize(start + width, ' ');
  return true;
}

// Names are checked character by character, several times over on their way from a command
// line to a directory: by table, one look-up each.
constexpr std::array<bool, 256> kNameCharacters = [] {
  std::array<bool, 256> table{};
  // "*", "?" and "." are left out, so CanonicalName refuses wildcards and a second full stop by
  // this table alone; FillWildcardField has to let "?" through itself.
  constexpr std::string_view kSigns = "!#$%&'()-@^_`{}~";
  for (int code = 0; code < 256; ++code)
    table[static_cast<std::size_t>(code)] =
        code >= 128 || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
        (code >= '0' && code <= '9') || kSigns.find(static_cast<char>(code)) != kSigns.npos;
  return table;
}();

}  // namespace

char Capital(char character) {
  // A plain char may be signed, so the code is made unsigned before it is compared: \x82 must
  // count as 130, not as a negative number.
  const auto code = static_cast<std::uint8_t>(character);
  // ASCII, which most names are, without the code page's table.
  if (code < 0x80) return AsciiCapital(character);
  return static_cast<char>(pc::Cp437Capital(code));
}

std::string Capitals(std::string_view text) {
  std::string result(text);
  for (char& character : result) character = Capital(character);
  return result;
}

bool IsNameCharacter(char character) {
  return kNameCharacters[static_cast<std::uint8_t>(character)];
}

bool IsDeviceName(std::string_view typed) {
  static constexpr std::array<std::string_view, 12> kDevices = {"CON",  "PRN",  "AUX",  "NUL",
                                                                "COM1", "COM2", "COM3", "COM4",
                                                                "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // Every name a path is made of is asked, and most are no device even by their length.
  const std::string_view base = typed.substr(0, typed.find('.'));
  // These are the lengths of the listed devices, and the test also keeps the copy below within its
  // 6 characters. "NULL" passes here and is only told apart by the list.
  if (base.size() != 3 && base.size() != 4 && base.size() != 6) return false;
  char capitals[6];
  for (std::size_t i = 0; i < base.size(); ++i) capitals[i] = Capital(base[i]);
  const std::string_view name(capitals, base.size());
  return std::find(kDevices.begin(), kDevices.end(), name) != kDevices.end();
}

std::string CanonicalName(std::string_view typed) {
  const std::size_t dot = typed.find('.');
  const std::size_t base_size = std::min(dot, typed.size());
  const std::size_t extension_size = dot == std::string_view::npos ? 0 : typed.size() - dot - 1;
  // "." and ".." have an empty base and end here, which is why WalkPath deals with them before it
  // asks for a canonical name.
  if (base_size == 0 || base_size > 8 || extension_size > 3) return {};
  // "A." is "A"; a second full stop is no name character and makes no name.
  std::string result(typed.substr(0, extension_size == 0 ? base_size : typed.size()));
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i == base_size) continue;  // the full stop
    if (!IsNameCharacter(result[i])) return {};
    result[i] = Capital(result[i]);
  }
  // Only the base counts for a device, so "NUL.TXT", with good characters and lengths, is refused
  // at this last step.
  if (IsDeviceName(result)) return {};
  return result;
}

std::string EntryForm(std::string_view name) {
  // Split at their first full stop these two would have an empty base, so their stops are kept as
  // characters of the entry.
  if (name == "." || name == "..") {
    std::string result(name);
    result.resize(11, ' ');
    return result;
  }
  std::string_view base, extension;
  bool has_dot = false;
  SplitFields(name, base, extension, has_dot);
  std::string result(11, ' ');
  // Longer fields are cut, not refused, so a name should be canonical before its entry form is
  // taken to stand for it.
  for (std::size_t i = 0; i < std::min<std::size_t>(base.size(), 8); ++i)
    result[i] = Capital(base[i]);
  for (std::size_t i = 0; i < std::min<std::size_t>(extension.size(), 3); ++i)
    result[8 + i] = Capital(extension[i]);
  return result;
}

std::string WildcardForm(std::string_view pattern) {
  std::string_view base, extension;
  bool has_dot = false;
  if (!SplitFields(pattern, base, extension, has_dot)) return {};
  std::string result;
  if (!FillWildcardField(base, 8, result) || !FillWildcardField(extension, 3, result)) return {};
  return result;
}

bool HasWildcard(std::string_view typed) {
  return std::any_of(typed.begin(), typed.end(),
                     [](char character) { return character == '*' || character == '?'; });
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  const std::string wanted = WildcardForm(pattern);
  return !wanted.empty() && MatchesWildcardForm(wanted, EntryForm(name));
}

bool MatchesWildcardForm(std::string_view wanted, std::string_view entry) {
  // The empty form of an invalid pattern ends here, and the loop can index both strings up to 10.
  if (wanted.size() != 11 || entry.size() != 11) return false;
  for (std::size_t i = 0; i < 11; ++i)
    if (wanted[i] != '?' && wanted[i] != entry[i]) return false;
  return true;
}

Error SplitPath(std::string_view typed, TypedPath& path) {
  path = TypedPath{};
  if (typed.size() >= 2 && typed[1] == ':') {
    const char letter = AsciiCapital(typed[0]);
    if (letter < 'A' || letter > 'Z') return Error::kInvalidDrive;
    path.drive = letter;
    typed.remove_prefix(2);
  }
  // The drive's colon is gone by now, so one found here is misplaced: "x:y:z" leaves "y:z" and
  // fails, with path.drive already set to 'X'. A caller must not use the path after an error.
  if (std::any_of(typed.begin(), typed.end(), [](char character) {
        return character == ':' || character == '/' || character == '\0';
      }))
    return Error::kPathNotFound;
  if (!typed.empty() && typed.front() == '\\') {
    path.absolute = true;
    typed.remove_prefix(1);
  }
  if (!typed.empty() && typed.back() == '\\') typed.remove_suffix(1);
  if (typed.empty()) return Error::kNone;
  std::size_t start = 0;
  while (true) {
    // For the last component `end` is npos, and substr stops at the end of the text. In "x\y" the
    // first round takes "x" and moves to 2, the second takes "y" and leaves the loop.
    const std::size_t end = typed.find('\\', start);
    const std::string_view component = typed.substr(start, end - start);
    if (component.empty()) return Error::kPathNotFound;
    path.components.push_back(Capitals(component));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Error::kNone;
}

Error WalkPath(const VolumePath& from, const TypedPath& path, VolumePath& result) {
  // Walking a copy leaves `result` as it was when a component fails, and lets a caller pass the
  // same object as `from` and `result`.
  VolumePath walked = path.absolute ? VolumePath{} : from;
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!walked.empty()) walked.pop_back();
      continue;
    }
    std::string name = CanonicalName(component);
    if (name.empty()) return Error::kPathNotFound;
    walked.push_back(std::move(name));
  }
  result = std::move(walked);
  return Error::kNone;
}

void SplitLastComponent(std::string_view typed, std::string& directory, std::string& last) {
  // The cut falls just behind the last backslash: in "A:\X" that is at 2, so the cut is 3 and
  // gives "A:\" and "X". The two parts joined are the typed text again, and neither is checked
  // here.
  std::size_t cut = typed.rfind('\\');
  if (cut == std::string_view::npos)
    cut = (typed.size() >= 2 && typed[1] == ':') ? 2 : 0;
  else
    cut += 1;
  directory = std::string(typed.substr(0, cut));
  last = std::string(typed.substr(cut));
}

std::string DisplayPath(char drive, const VolumePath& path) {
  std::string result{drive, ':'};
  // Without its backslash a root would read "A:", which in DOS means the current directory of the
  // drive.
  if (path.empty()) return result + "\\";
  for (const std::string& name : path) {
    result += '\\';
    result += name;
  }
  return result;
}

}  // namespace dos
