#include "platform/programs/killdir.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/machine.h"
#include "platform/programs/program_io.h"

namespace programs {
namespace {

// Removes what a directory holds, deepest first, each name written once it is gone; stops
// at the first name that cannot be removed, after saying so.
bool RemoveContents(dos::Volume& volume, char drive, const dos::VolumePath& directory) {
  using namespace dos::attribute;
  std::vector<dos::DirEntry> entries;
  if (const dos::Error error = volume.List(directory, entries); error != dos::Error::kNone) {
    ShowOnScreen("Cannot read " + dos::DisplayPath(drive, directory) + " - " + MessageFor(error));
    return false;
  }
  for (const dos::DirEntry& entry : entries) {
    if (entry.IsLabel() || entry.name == "." || entry.name == "..") continue;
    const dos::VolumePath path = Below(directory, entry.FullName());
    dos::Error error = dos::Error::kNone;
    if ((entry.attributes & (kReadOnly | kHidden | kSystem)) != 0)
      error = volume.SetAttributes(path, static_cast<std::uint8_t>(entry.attributes & kArchive));
    if (error == dos::Error::kNone && entry.IsDirectory()) {
      if (!RemoveContents(volume, drive, path)) return false;
      error = volume.RemoveDirectory(path);
    } else if (error == dos::Error::kNone) {
      error = volume.DeleteFile(path);
    }
    if (error != dos::Error::kNone) {
      ShowOnScreen("Cannot remove " + dos::DisplayPath(drive, path) + " - " + MessageFor(error));
      return false;
    }
    ShowOnScreen(dos::DisplayPath(drive, path));
  }
  return true;
}

}  // namespace

int RunKilldir(std::string_view tail) {
  const std::vector<std::string> parameters = SplitParameters(tail);
  const std::string typed =
      parameters.size() == 1 ? dos::Capitals(parameters.front()) : std::string();
  if (typed.size() < 2 || typed.size() > 3 || typed[0] < 'A' || typed[0] > 'Z' || typed[1] != ':' ||
      (typed.size() == 3 && typed[2] != '\\')) {
    ShowOnScreen("Syntax: KILLDIR d:");
    return 1;
  }
  const char drive = typed[0];
  dos::System& system = *pc::ThisMachine().dos;
  std::unique_ptr<dos::Volume> volume;
  const dos::Error error = system.OpenVolume(drive, volume);
  if (error == dos::Error::kNotReady) {
    ShowOnScreen(std::string("Drive ") + drive + ": is not ready");
    return 1;
  }
  if (error != dos::Error::kNone) {
    ShowOnScreen(MessageFor(error));
    return 1;
  }
  return RemoveContents(*volume, drive, {}) ? 0 : 1;
}

}  // namespace programs
