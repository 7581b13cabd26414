// DOS function 4Bh: the programs the machine provides at DOS paths, run as children that
// share the screen, the cursor and the colours with their parent.
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_failure.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "platform/programs/attrib.h"
#include "platform/programs/command_interpreter.h"
#include "platform/programs/host_program.h"
#include "platform/programs/killdir.h"

namespace {

int RunProgramSpec(const dos::ProgramSpec& spec, std::string_view tail) {
  switch (spec.kind) {
    case dos::ProgramSpec::Kind::kCommand:
      return programs::RunCommandInterpreter(tail);
    case dos::ProgramSpec::Kind::kAttrib:
      return programs::RunAttrib(tail);
    case dos::ProgramSpec::Kind::kKilldir:
      return programs::RunKilldir(tail);
    case dos::ProgramSpec::Kind::kHost:
      return programs::RunHostProgram(spec.host_path, tail);
    case dos::ProgramSpec::Kind::kNone:
      break;
  }
  return -1;
}

}  // namespace

int RunChild(const Text<255>& program, const Text<255>& command_tail) {
  dos::System* system = pc::ThisMachine().dos;
  if (system == nullptr) return -1;
  dos::ForgetHostFailure();
  const Text<79> path = program;
  const Text<126> tail = command_tail;
  dos::ResolvedPath resolved;
  if (system->Resolve(path.View(), resolved) != dos::Error::kNone || resolved.path.empty())
    return -1;
  const std::optional<dos::ProgramSpec> spec =
      system->ProgramAt(dos::DisplayPath(resolved.drive, resolved.path));
  if (!spec || spec->kind == dos::ProgramSpec::Kind::kNone) return -1;
  // Halt, a run-time error or a Ctrl-Break inside the child ends the child only, as DOS ends
  // a child with ^C and gives control back to its parent.
  try {
    return RunProgramSpec(*spec, tail.View());
  } catch (const pc::ProgramEnd& end) {
    return end.exit_code;
  }
}
