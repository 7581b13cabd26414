#include "platform/programs/attrib.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/machine.h"
#include "platform/programs/program_io.h"

namespace programs {
namespace {

struct AttribRequest {
  std::uint8_t set = 0;
  std::uint8_t clear = 0;
  bool subdirectories = false;
  std::string typed;
};

// Reads the parameters; false after showing what is wrong with them.
bool ReadRequest(std::string_view tail, AttribRequest& request) {
  for (const std::string& parameter : SplitParameters(tail)) {
    const std::string upper = dos::Capitals(parameter);
    if (upper == "/S") {
      request.subdirectories = true;
    } else if (upper.size() == 2 && (upper[0] == '+' || upper[0] == '-') &&
               (upper[1] == 'R' || upper[1] == 'A')) {
      const std::uint8_t bit =
          upper[1] == 'R' ? dos::attribute::kReadOnly : dos::attribute::kArchive;
      (upper[0] == '+' ? request.set : request.clear) |= bit;
      (upper[0] == '+' ? request.clear : request.set) &= static_cast<std::uint8_t>(~bit);
    } else if (IsSwitch(parameter) || upper[0] == '+' || upper[0] == '-') {
      ShowOnScreen("Invalid parameter - " + parameter);
      return false;
    } else if (!request.typed.empty()) {
      ShowOnScreen("Too many parameters - " + parameter);
      return false;
    } else {
      request.typed = parameter;
    }
  }
  if (request.typed.empty()) {
    ShowOnScreen("Required parameter missing");
    return false;
  }
  return true;
}

std::string ListingLine(std::uint8_t attributes, const std::string& path) {
  std::string line = (attributes & dos::attribute::kArchive) != 0 ? "A" : " ";
  line += "    ";
  line += (attributes & dos::attribute::kReadOnly) != 0 ? "R" : " ";
  return line + "     " + path;
}

// The entry's name as its directory slot holds it, base and extension padded with spaces
// (see dos::EntryForm); the name of a listing is in capitals already.
std::string SlotName(const dos::DirEntry& entry) {
  std::string form(11, ' ');
  entry.name.copy(form.data(), 8);
  entry.extension.copy(form.data() + 8, 3);
  return form;
}

// Changes or lists the matching files of one directory, and of the directories below it
// when asked; counts the files. A failed call stops the walk.
dos::Error Walk(dos::Volume& volume, const AttribRequest& request, const FileSpec& spec,
                const dos::VolumePath& directory, int& count) {
  std::vector<dos::DirEntry> entries;
  if (const dos::Error error = volume.List(directory, entries); error != dos::Error::kNone)
    return error;
  Output screen;
  const std::string wanted = dos::WildcardForm(spec.Pattern());
  const bool listing = request.set == 0 && request.clear == 0;
  for (const dos::DirEntry& entry : entries) {
    if (!IsPlainFile(entry) || !dos::MatchesWildcardForm(wanted, SlotName(entry))) continue;
    ++count;
    const auto changed =
        static_cast<std::uint8_t>((entry.attributes | request.set) & ~request.clear);
    // Most files of a wipe's "-R" have the bit clear already: their paths are never made.
    if (!listing && changed == entry.attributes) continue;
    const dos::VolumePath path = Below(directory, entry.FullName());
    if (listing) {
      WriteLine(screen, ListingLine(entry.attributes, dos::DisplayPath(spec.drive, path)));
      continue;
    }
    if (const dos::Error error = volume.SetAttributes(path, changed); error != dos::Error::kNone)
      return error;
  }
  if (!request.subdirectories) return dos::Error::kNone;
  using namespace dos::attribute;
  for (const dos::DirEntry& entry : entries) {
    if (!entry.IsDirectory() || entry.name == "." || entry.name == ".." ||
        (entry.attributes & (kHidden | kSystem)) != 0)
      continue;
    if (const dos::Error error =
            Walk(volume, request, spec, Below(directory, entry.FullName()), count);
        error != dos::Error::kNone)
      return error;
  }
  return dos::Error::kNone;
}

}  // namespace

int RunAttrib(std::string_view tail) {
  AttribRequest request;
  if (!ReadRequest(tail, request)) return 1;
  dos::System& system = *pc::ThisMachine().dos;
  FileSpec spec;
  std::unique_ptr<dos::Volume> volume;
  int count = 0;
  dos::Error error = ResolveFileSpec(system, request.typed, spec, volume);
  if (error == dos::Error::kNone) error = Walk(*volume, request, spec, spec.directory, count);
  if (error == dos::Error::kNone && count == 0) error = dos::Error::kFileNotFound;
  if (error != dos::Error::kNone) {
    ShowOnScreen(MessageFor(error));
    return 1;
  }
  return 0;
}

}  // namespace programs
