#include "platform/programs/killdir.h"

#include <algorithm>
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
  // The line of the path, its end behind it, is kept from one name to the next and only its
  // tail made anew: a tree thousands of directories deep costs no more per name than a flat
  // one, and the name goes to the screen in one write.
  std::string line{drive, ':'};
  std::vector<std::size_t> ends = {line.size()};  // where the text of the first n names ends
  const auto show = [&](const dos::VolumePath& path, std::size_t kept) {
    ends.resize(kept + 1);
    for (std::size_t name = kept; name < path.size(); ++name)
      ends.push_back(ends.back() + 1 + path[name].size());
    line.resize(ends.back() + 2);
    char* at = line.data() + ends[kept];
    for (std::size_t name = kept; name < path.size(); ++name) {
      *at++ = '\\';
      at = std::copy(path[name].begin(), path[name].end(), at);
    }
    at[0] = '\r';
    at[1] = '\n';
    WriteText(line);
  };
  dos::TreeStop stop;
  const dos::Error failed = volume->RemoveTree({}, show, stop);
  if (failed == dos::Error::kNone) return 0;
  ShowOnScreen((stop.reading ? "Cannot read " : "Cannot remove ") +
               dos::DisplayPath(drive, stop.path) + " - " + MessageFor(failed));
  return 1;
}

}  // namespace programs
