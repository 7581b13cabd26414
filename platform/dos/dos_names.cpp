#include "platform/dos/dos_names.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cp437/cp437.h"

namespace dos {
namespace {

// Splits "BASE.EXT" at its first full stop; false when there is more than one.
bool SplitFields(std::string_view typed, std::string_view& base, std::string_view& extension,
                 bool& has_dot) {
  const std::size_t dot = typed.find('.');
  has_dot = dot != std::string_view::npos;
  base = typed.substr(0, dot);
  extension = has_dot ? typed.substr(dot + 1) : std::string_view();
  return extension.find('.') == std::string_view::npos;
}

// One field of a wildcard as function 29h fills it: "*" gives "?" to the end of the field.
bool FillWildcardField(std::string_view field, std::size_t width, std::string& out) {
  std::string filled;
  for (char character : field) {
    if (character == '*') {
      filled.resize(width, '?');
      break;
    }
    if (character != '?' && !IsNameCharacter(character)) return false;
    filled.push_back(Capital(character));
  }
  if (filled.size() > width) return false;
  filled.resize(width, ' ');
  out += filled;
  return true;
}

}  // namespace

char Capital(char character) {
  const auto code = static_cast<std::uint8_t>(character);
  // ASCII, which most names are, without the code page's table.
  if (code < 0x80)
    return code >= 'a' && code <= 'z' ? static_cast<char>(code - 'a' + 'A') : character;
  return static_cast<char>(pc::Cp437Capital(code));
}

std::string Capitals(std::string_view text) {
  std::string result(text);
  for (char& character : result) character = Capital(character);
  return result;
}

bool IsNameCharacter(char character) {
  const auto code = static_cast<unsigned char>(character);
  if (code >= 128) return true;
  if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9'))
    return true;
  return code != 0 && std::strchr("!#$%&'()-@^_`{}~", code) != nullptr;
}

bool IsDeviceName(std::string_view typed) {
  static constexpr std::array<std::string_view, 12> kDevices = {"CON",  "PRN",  "AUX",  "NUL",
                                                                "COM1", "COM2", "COM3", "COM4",
                                                                "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // Every name a path is made of is asked: compared in place, letter by letter.
  const std::string_view base = typed.substr(0, typed.find('.'));
  const auto same_letter = [](char typed_letter, char device_letter) {
    return Capital(typed_letter) == device_letter;
  };
  for (std::string_view device : kDevices)
    if (std::equal(base.begin(), base.end(), device.begin(), device.end(), same_letter))
      return true;
  return false;
}

std::string CanonicalName(std::string_view typed) {
  std::string_view base, extension;
  bool has_dot = false;
  if (!SplitFields(typed, base, extension, has_dot)) return {};
  if (base.empty() || base.size() > 8 || extension.size() > 3) return {};
  for (char character : typed)
    if (character != '.' && !IsNameCharacter(character)) return {};
  if (IsDeviceName(typed)) return {};
  std::string result = Capitals(base);
  if (!extension.empty()) result.append(".").append(Capitals(extension));
  return result;
}

std::string EntryForm(std::string_view name) {
  if (name == "." || name == "..") {
    std::string result(name);
    result.resize(11, ' ');
    return result;
  }
  std::string_view base, extension;
  bool has_dot = false;
  SplitFields(name, base, extension, has_dot);
  std::string result = Capitals(base.substr(0, 8));
  result.resize(8, ' ');
  result += Capitals(extension.substr(0, 3));
  result.resize(11, ' ');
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
  return typed.find_first_of("*?") != std::string_view::npos;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  const std::string wanted = WildcardForm(pattern);
  return !wanted.empty() && MatchesWildcardForm(wanted, EntryForm(name));
}

bool MatchesWildcardForm(std::string_view wanted, std::string_view entry) {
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
  if (typed.find_first_of(std::string_view(":/\0", 3)) != std::string_view::npos)
    return Error::kPathNotFound;
  if (!typed.empty() && typed.front() == '\\') {
    path.absolute = true;
    typed.remove_prefix(1);
  }
  if (!typed.empty() && typed.back() == '\\') typed.remove_suffix(1);
  if (typed.empty()) return Error::kNone;
  std::size_t start = 0;
  while (true) {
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
  if (path.empty()) return result + "\\";
  for (const std::string& name : path) {
    result += '\\';
    result += name;
  }
  return result;
}

}  // namespace dos
