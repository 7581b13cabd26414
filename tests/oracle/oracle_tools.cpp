/*
 * Runs outside programs for the tests and collects what they print, keeps temporary folders, and
 * reads, writes and describes files. A run resolves the program, builds its environment, ties
 * three pipes to the child, and lets one poll loop move the data before the child is reaped. A
 * tool that cannot start is reported in the result, while a failed pipe or whole-file read or
 * write throws.
 */
#include "tests/oracle/oracle_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace oracle {
namespace {

// A name with a slash is taken as it is; otherwise the first folder with an executable of that
// name wins. When none has it the bare name comes back, and posix_spawn, which does no PATH
// search, settles the outcome.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  path += ":/usr/sbin:/sbin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> result;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string entry = *variable;
    // Inherited settings are dropped first, since with two entries of one name a tool may well
    // find the older one.
    if (entry.rfind("MTOOLS_SKIP_CHECK=", 0) == 0 || entry.rfind("MTOOLSRC=", 0) == 0) continue;
    result.push_back(entry);
  }
  result.push_back("MTOOLS_SKIP_CHECK=1");
  result.push_back("MTOOLSRC=" FLOPPYKIT_MTOOLSRC);
  return result;
}

void Pipe(int fds[2]) {
  // Close-on-exec keeps the child from holding spare pipe ends, above all the write end of its own
  // input, which would hide the end of input from it. The copies dup2 makes at 0, 1 and 2 do not
  // carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
}

std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv) { return RunTool(argv, std::string()); }

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input) {
  ToolResult result;
  if (argv.empty()) return result;
  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> environment = ToolEnvironment();
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> arg_pointers;
  for (auto& argument : arguments) arg_pointers.push_back(argument.data());
  arg_pointers.push_back(nullptr);

  std::string program = FindProgram(argv[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, arg_pointers.data(),
                            env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. If this process kept out[1] or err[1] open, read would
  // never return 0 and the loop below would not end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    // posix_spawn returns the error number itself; exit_code keeps its initial -1.
    result.err = program + ": " + std::strerror(spawned);
    return result;
  }

  // Feed the input and drain both outputs together so that no pipe fills up and blocks.
  std::size_t fed = 0;
  if (!input.empty()) std::signal(SIGPIPE, SIG_IGN);  // a tool may end without reading it all
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  // poll skips an entry whose descriptor is negative, so fd = -1 retires a closed pipe.
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_outputs = 2;
  while (open_outputs > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Not just POLLIN counts: a hang-up alone must also lead to the read that returns 0 and
      // closes this end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t put = write(fds[2].fd, input.data() + fed, input.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // After an error such as EPIPE the rest of the input counts as fed, so the pipe is closed
      // and the loop can finish on the outputs.
      if (put < 0 && errno != EINTR) fed = input.size();
      if (fed == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ScratchFolder::ScratchFolder() : ScratchFolder(TemporaryBase()) {}

ScratchFolder::ScratchFolder(const std::string& base) {
  std::string pattern = base + "/floppykit-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Tests make files read-only to play write-protected disks; give the bits back first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // A folder gets its bits before the iterator steps into it, so folders without read permission
    // can be walked too.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string DescribeTree(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::ostringstream line;
    line << fs::relative(entry.path(), folder).string() << ' ' << static_cast<int>(status.type())
         << ' ' << std::oct << static_cast<unsigned>(status.permissions()) << ' ';
    if (fs::is_symlink(status)) line << fs::read_symlink(entry.path()).string();
    if (fs::is_regular_file(status)) line << ReadWholeFile(entry.path());
    lines.push_back(line.str());
  }
  // Directory iteration has no fixed order; sorting makes equal trees give equal text.
  std::sort(lines.begin(), lines.end());
  std::string description;
  for (const std::string& line : lines) description += line + "\n";
  return description;
}

}  // namespace oracle
