#include "platform/programs/command_interpreter.h"

#include <memory>

#include "platform/dos/dos_names.h"
#include "platform/machine.h"
#include "platform/programs/copy_command.h"
#include "platform/programs/dir_command.h"
#include "platform/programs/program_io.h"

namespace programs {

namespace {

// A redirection's file name ends at a separator, an operator or a zero byte.
bool EndsName(char character) {
  switch (character) {
    case ' ':
    case '\t':
    case ',':
    case ';':
    case '=':
    case '<':
    case '>':
    case '|':
    case '\0':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TakeRedirections(std::string_view command_line, std::string& command,
                      Redirection& redirection) {
  command.clear();
  redirection = Redirection{};
  bool output_taken = false;
  bool input_taken = false;
  std::size_t at = 0;
  while (at < command_line.size()) {
    std::size_t operator_at = at;
    while (operator_at < command_line.size() && command_line[operator_at] != '<' &&
           command_line[operator_at] != '>')
      ++operator_at;
    command.append(command_line.substr(at, operator_at - at));
    at = operator_at;
    if (at == command_line.size()) break;
    const char character = command_line[at];
    const bool append =
        character == '>' && at + 1 < command_line.size() && command_line[at + 1] == '>';
    at += append ? 2 : 1;
    while (at < command_line.size() && (command_line[at] == ' ' || command_line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < command_line.size() && !EndsName(command_line[end])) ++end;
    const std::string_view name = command_line.substr(at, end - at);
    at = end;
    if (name.empty()) return false;
    if (character == '<') {
      if (!input_taken) redirection.input = name;
      input_taken = true;
    } else {
      if (!output_taken) {
        redirection.output = name;
        redirection.append = append;
      }
      output_taken = true;
    }
  }
  return true;
}

std::vector<std::string> SplitPipe(std::string_view line) {
  std::vector<std::string> commands;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    commands.emplace_back(line.substr(start, bar - start));
    if (bar == std::string_view::npos) return commands;
    start = bar + 1;
  }
}

namespace {

// The file a command's standard output is redirected into.
struct OutputFile {
  char drive = 'C';
  dos::VolumePath path;
  std::string kept;  // what an appending redirection keeps of the file
};

// The device names a redirection may use: NUL swallows the output, CON is the screen.
bool IsDevice(std::string_view typed, std::string_view device) {
  std::string directory, last;
  dos::SplitLastComponent(typed, directory, last);
  return dos::IsDeviceName(last) && dos::Capitals(last.substr(0, last.find('.'))) == device;
}

// Creates or empties the file where it stands, as DOS creates a redirection target before
// the command runs (an appending redirection keeps what it holds); the output is written
// over it, in place too, when the command has ended. A file that is there and may be
// written is emptied only when the command is about to look at it (Output::target_left):
// until then nothing can tell, and the usual COPY ... > NULL costs one write of the file,
// not two. False after showing why it cannot be written.
bool OpenOutputFile(dos::System& system, const Redirection& redirection, OutputFile& file,
                    Output& output) {
  dos::ResolvedPath resolved;
  dos::Error error = system.Resolve(redirection.output, resolved);
  std::unique_ptr<dos::Volume> volume;
  if (error == dos::Error::kNone) error = system.OpenVolume(resolved.drive, volume);
  if (error == dos::Error::kNone && redirection.append) {
    error = volume->ReadFile(resolved.path, file.kept);
    if (error == dos::Error::kFileNotFound) error = dos::Error::kNone;
  }
  dos::DirEntry entry;
  const bool left_as_it_stands = error == dos::Error::kNone && !redirection.append &&
                                 volume->Stat(resolved.path, entry) == dos::Error::kNone &&
                                 !entry.IsDirectory() &&
                                 (entry.attributes & dos::attribute::kReadOnly) == 0;
  if (error == dos::Error::kNone && !left_as_it_stands)
    error = volume->WriteInPlace(resolved.path, file.kept, system.Now());
  if (error != dos::Error::kNone) {
    ShowOnScreen(error == dos::Error::kAccessDenied ? "File creation error" : MessageFor(error));
    return false;
  }
  file.drive = resolved.drive;
  file.path = resolved.path;
  if (left_as_it_stands) {
    output.target_left = true;
    output.target_drive = file.drive;
    output.target = file.path;
    output.target_stamp = system.Now();
  }
  return true;
}

bool CloseOutputFile(dos::System& system, const OutputFile& file, const Output& output) {
  std::unique_ptr<dos::Volume> volume;
  dos::Error error = system.OpenVolume(file.drive, volume);
  if (error == dos::Error::kNone)
    error = volume->WriteInPlace(file.path, file.kept + output.bytes, system.Now());
  if (error != dos::Error::kNone) ShowOnScreen(MessageFor(error));
  return error == dos::Error::kNone;
}

// VERIFY tells DOS's verify flag; VERIFY ON and VERIFY OFF set it for every drive.
int RunVerify(dos::System& system, const std::vector<std::string>& parameters, Output& output) {
  if (parameters.empty()) {
    WriteLine(output, system.Verifying() ? "VERIFY is on" : "VERIFY is off");
    return 0;
  }
  const std::string word = dos::Capitals(parameters.front());
  if (parameters.size() == 1 && (word == "ON" || word == "OFF")) {
    system.SetVerify(word == "ON");
    return 0;
  }
  ShowOnScreen("Must specify ON or OFF");
  return 1;
}

int RunInternalCommand(dos::System& system, std::string_view command_text, Output& output) {
  std::vector<std::string> parameters = SplitParameters(command_text);
  if (parameters.empty()) return 0;
  const std::string name = dos::Capitals(parameters.front());
  parameters.erase(parameters.begin());
  if (name == "DIR") return RunDir(system, parameters, output);
  if (name == "COPY") return RunCopyCommand(system, parameters, output);
  if (name == "VERIFY") return RunVerify(system, parameters, output);
  ShowOnScreen("Bad command or file name");
  return 1;
}

// One command of a pipe with its redirections. Nothing of ours reads standard input, so
// what a command writes into a pipe is dropped.
int RunPipedCommand(dos::System& system, std::string_view command_line, bool into_pipe) {
  std::string command;
  Redirection redirection;
  if (!TakeRedirections(command_line, command, redirection)) {
    ShowOnScreen("Syntax error");
    return 1;
  }
  if (!redirection.input.empty() && !IsDevice(redirection.input, "NUL") &&
      !IsDevice(redirection.input, "CON")) {
    dos::ResolvedPath resolved;
    std::unique_ptr<dos::Volume> volume;
    dos::DirEntry entry;
    dos::Error error = system.Resolve(redirection.input, resolved);
    if (error == dos::Error::kNone) error = system.OpenVolume(resolved.drive, volume);
    if (error == dos::Error::kNone) error = volume->Stat(resolved.path, entry);
    if (error != dos::Error::kNone) {
      ShowOnScreen(MessageFor(error));
      return 1;
    }
  }
  Output output;
  output.kind = into_pipe ? Output::Kind::kDiscard : Output::Kind::kScreen;
  OutputFile file;
  if (IsDevice(redirection.output, "CON")) {
    output.kind = Output::Kind::kScreen;
  } else if (IsDevice(redirection.output, "NUL")) {
    output.kind = Output::Kind::kDiscard;
  } else if (!redirection.output.empty()) {
    if (!OpenOutputFile(system, redirection, file, output)) return 1;
    output.kind = Output::Kind::kFile;
  }
  const int exit_code = RunInternalCommand(system, command, output);
  if (output.kind == Output::Kind::kFile && !CloseOutputFile(system, file, output)) return 1;
  return exit_code;
}

}  // namespace

int RunCommandInterpreter(std::string_view tail) {
  dos::System& system = *pc::ThisMachine().dos;
  const std::size_t start = tail.find_first_not_of(" \t,;=");
  if (start == std::string_view::npos || tail.size() < start + 2 || tail[start] != '/' ||
      (tail[start + 1] != 'C' && tail[start + 1] != 'c'))
    return 0;
  const std::vector<std::string> commands = SplitPipe(tail.substr(start + 2));
  int exit_code = 0;
  for (std::size_t i = 0; i < commands.size(); ++i)
    exit_code = RunPipedCommand(system, commands[i], i + 1 < commands.size());
  return exit_code;
}

}  // namespace programs
