#include "platform/programs/host_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/machine.h"

extern char** environ;

namespace programs {
namespace {

constexpr int kBreakPoll_ms = 50;

// A started host program and the pipe of its output. Left early (a Ctrl-Break), it stops
// the program and reaps it.
struct HostChild {
  pid_t pid = -1;
  int output = -1;
  HostChild(pid_t started, int pipe_end) : pid(started), output(pipe_end) {}
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
  ~HostChild() {
    if (output >= 0) close(output);
    if (pid > 0) {
      kill(pid, SIGKILL);
      Wait();
    }
  }
  int Wait() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        pid = -1;
        return 255;
      }
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }
};

// Shows output at the cursor; Linux programs end lines with LF alone, which on the PC's
// console would only move down, so a bare LF becomes CR LF.
void Show(std::string_view bytes, bool& after_cr) {
  std::string shown;
  for (const char character : bytes) {
    if (character == '\n' && !after_cr) shown.push_back('\r');
    shown.push_back(character);
    after_cr = character == '\r';
  }
  WriteText(shown);
}

// Starts the program with its output on a pipe and no input; -1 when it cannot start.
pid_t Start(const std::string& program, std::string_view tail, int& output) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  std::string name = program;
  std::string argument(tail);
  char* arguments[] = {name.data(), argument.data(), nullptr};
  // The program starts with no signal held back, whatever this one holds at the moment (the
  // printer holds the ending signals while its bytes wait for the drawing process).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failure = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (failure != 0) {
    close(pipe_ends[0]);
    return -1;
  }
  output = pipe_ends[0];
  return pid;
}

}  // namespace

int RunHostProgram(const std::string& program, std::string_view tail) {
  int output = -1;
  const pid_t pid = Start(program, tail, output);
  if (pid < 0) return -1;
  HostChild child(pid, output);
  pc::Machine& machine = pc::ThisMachine();
  bool after_cr = false;
  char buffer[4096];
  for (;;) {
    pollfd ready{child.output, POLLIN, 0};
    const int events = poll(&ready, 1, kBreakPoll_ms);
    if (events < 0 && errno == EINTR) continue;
    if (events < 0) break;
    if (events == 0) {
      pc::PollInput(machine);
      pc::CheckBreak(machine);
      continue;
    }
    const ssize_t count = read(child.output, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    Show(std::string_view(buffer, static_cast<std::size_t>(count)), after_cr);
  }
  return child.Wait();
}

}  // namespace programs
