#include "platform/terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/write_all.h"
#include "platform/terminal/terminal.h"

namespace pc {
namespace {

// What a signal handler needs to give the terminal back; filled while the terminal is ours.
struct SignalRestore {
  bool armed = false;
  termios found{};
  std::array<char, 256> leave{};  // the sequences that undo what we switched on
  std::size_t leave_length = 0;
  const VideoMemory* screen = nullptr;
  std::array<char, kScreenTextCapacity> text{};
};
SignalRestore signal_restore;

int signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t continued = 0;

// The signals that end the program by default and may be caught (SIGINT is the break key,
// SIGPROF stays a profiler's).
constexpr std::array<int, 17> kEndingSignals = {SIGTERM,   SIGHUP,  SIGQUIT, SIGSEGV, SIGABRT,
                                                SIGBUS,    SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,
                                                SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                                                SIGVTALRM, SIGXFSZ};
std::array<struct sigaction, kEndingSignals.size()> previous_ending{};
struct sigaction previous_winch {};
struct sigaction previous_interrupt {};
struct sigaction previous_stop {};

void WakeUp() {
  const char byte = 1;
  const ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
}

void OnResize(int) {
  resized = 1;
  WakeUp();
}

void OnInterrupt(int) {
  interrupted = 1;
  WakeUp();
}

void SendLeave() {
  posix::WriteAll(STDOUT_FILENO, {signal_restore.leave.data(), signal_restore.leave_length});
}

// The program is ending by a signal: give the terminal back with nothing but
// async-signal-safe calls, leave the last screen readable, then end as the signal says.
void OnEndingSignal(int number) {
  if (signal_restore.armed) {
    signal_restore.armed = false;
    SendLeave();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &signal_restore.found);
    if (signal_restore.screen != nullptr) {
      const std::size_t length = ScreenText(*signal_restore.screen, signal_restore.text.data(),
                                            signal_restore.text.size());
      posix::WriteAll(STDOUT_FILENO, {signal_restore.text.data(), length});
    }
  }
  // The handler was reset to the default on entry: the signal ends the process when this
  // handler returns.
  raise(number);
}

void Install(int number, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(number, &action, previous);
}

// The job is stopped (kill -TSTP, the shell's job control): give the shell its terminal with
// nothing but async-signal-safe calls, so that the mouse does not type into it, stop as the
// signal says, and once continued let the main loop take the terminal again.
void OnStop(int number) {
  const int saved_errno = errno;
  const bool ours = signal_restore.armed;
  if (ours) {
    SendLeave();
    tcsetattr(STDIN_FILENO, TCSADRAIN, &signal_restore.found);
  }
  Install(number, SIG_DFL, 0, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(number);  // stops here until continued
  Install(number, OnStop, SA_RESTART, nullptr);
  if (ours) {
    continued = 1;
    WakeUp();
  }
  errno = saved_errno;
}

}  // namespace

bool InstallSignalHandlers(std::string& why_not) {
  if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    why_not = "no pipe for signals";
    return false;
  }
  Install(SIGWINCH, OnResize, SA_RESTART, &previous_winch);
  Install(SIGINT, OnInterrupt, SA_RESTART, &previous_interrupt);
  Install(SIGTSTP, OnStop, SA_RESTART, &previous_stop);
  for (std::size_t index = 0; index < kEndingSignals.size(); ++index)
    Install(kEndingSignals[index], OnEndingSignal, SA_RESETHAND, &previous_ending[index]);
  return true;
}

void RestoreSignalHandlers() {
  sigaction(SIGWINCH, &previous_winch, nullptr);
  sigaction(SIGINT, &previous_interrupt, nullptr);
  sigaction(SIGTSTP, &previous_stop, nullptr);
  for (std::size_t index = 0; index < kEndingSignals.size(); ++index)
    sigaction(kEndingSignals[index], &previous_ending[index], nullptr);
  close(signal_pipe[0]);
  close(signal_pipe[1]);
  signal_pipe[0] = signal_pipe[1] = -1;
}

void ArmTerminalRestore(const termios& found, std::string_view leave, const VideoMemory* screen) {
  signal_restore.leave_length = std::min(leave.size(), signal_restore.leave.size());
  std::memcpy(signal_restore.leave.data(), leave.data(), signal_restore.leave_length);
  signal_restore.found = found;
  signal_restore.screen = screen;
  signal_restore.armed = true;
}

void DisarmTerminalRestore() { signal_restore.armed = false; }

int SignalWakeUpDescriptor() { return signal_pipe[0]; }

// The pipe only wakes a waiting poll; the flags say what happened.
void DrainSignalWakeUps() {
  char drained[64];
  while (read(signal_pipe[0], drained, sizeof drained) > 0) {
  }
}

NotedSignals TakeNotedSignals() {
  NotedSignals noted;
  if (interrupted != 0) {
    interrupted = 0;
    noted.interrupted = true;
  }
  if (continued != 0) {
    continued = 0;
    noted.continued = true;
  }
  if (resized != 0) {
    resized = 0;
    noted.resized = true;
  }
  return noted;
}

}  // namespace pc
