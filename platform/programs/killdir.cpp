#include "platform/programs/killdir.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos/dos_names.h"
#include "platform/machine.h"
#include "platform/programs/program_io.h"

namespace programs {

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
  // Each name is shown once it is gone; the first that cannot be removed or read ends it.
  // The text of the path is kept from one name to the next and only its end made anew: a
  // tree thousands of directories deep costs no more per name than a flat one.
  std::string shown{drive, ':'};
  std::vector<std::size_t> ends = {shown.size()};  // where the text of the first n names ends
  const auto show = [&](const dos::VolumePath& path, std::size_t kept) {
    shown.resize(ends[kept]);
    ends.resize(kept + 1);
    for (std::size_t name = kept; name < path.size(); ++name) {
      shown += '\\';
      shown += path[name];
      ends.push_back(shown.size());
    }
    // The name and its line end in one write: thousands of names go by in a wipe.
    shown += "\r\n";
    WriteText(shown);
    shown.resize(shown.size() - 2);
  };
  dos::TreeStop stop;
  const dos::Error failed = volume->RemoveTree({}, show, stop);
  if (failed == dos::Error::kNone) return 0;
  ShowOnScreen((stop.reading ? "Cannot read " : "Cannot remove ") +
               dos::DisplayPath(drive, stop.path) + " - " + MessageFor(failed));
  return 1;
}

}  // namespace programs
