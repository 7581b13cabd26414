// The programs' command lines: what each answers, on which stream, with which exit code, and
// that the terminal it was started from is never touched. Each program runs with a pseudo-
// terminal as its controlling terminal and standard input, and with pipes for standard
// output and standard error; nothing may arrive on the pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/oracle/oracle_tools.h"

namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string terminal;  // what the program wrote to its terminal
};

// Reads what is there without waiting; false once the other end is closed.
bool ReadSome(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  return got > 0 || (got < 0 && errno == EAGAIN);
}

Outcome RunWithPipes(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& home) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    // The command line's file goes before this one.
    setenv("FLOPPYKIT_MACHINE", (home + "/not-this.ini").c_str(), 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  fcntl(master, F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd ready[] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (poll(ready, 2, 20000) <= 0) break;
    if (ready[0].revents != 0) out_open = ReadSome(out[0], outcome.out);
    if (ready[1].revents != 0) err_open = ReadSome(err[0], outcome.err);
  }
  int status = 0;
  waitpid(child, &status, 0);
  while (ReadSome(master, outcome.terminal) && !outcome.terminal.empty()) {
  }
  close(out[0]);
  close(err[0]);
  close(master);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

enum Stream { kOut, kErr };

struct Case {
  std::vector<std::string> arguments;
  int exit_code;
  Stream stream;
  std::string begins;  // the answer's start; NAME stands for the program's name
};

// Runs the program `name` of the build with each case's arguments.
void ExpectAnswers(const std::string& name, const std::vector<Case>& cases,
                   const std::string& home) {
  const std::string build = std::getenv("FLOPPYKIT_BUILD_DIR");
  for (const Case& c : cases) {
    std::string arguments;
    for (const std::string& argument : c.arguments) arguments += " " + argument;
    SCOPED_TRACE(name + arguments);
    const Outcome outcome = RunWithPipes(build + "/" + name + "/" + name, c.arguments, home);
    std::string begins = c.begins;
    for (std::size_t at; (at = begins.find("NAME")) != std::string::npos;)
      begins.replace(at, 4, name);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    const std::string& answer = c.stream == kOut ? outcome.out : outcome.err;
    const std::string& silent = c.stream == kOut ? outcome.err : outcome.out;
    EXPECT_EQ(answer.substr(0, begins.size()), begins) << answer;
    EXPECT_EQ(silent, "");
    EXPECT_EQ(outcome.terminal, "");
    EXPECT_EQ(answer.find('\x1B'), std::string::npos) << answer;
    // Errors take one line; answers end their last line.
    EXPECT_TRUE(answer.ends_with('\n')) << answer;
    if (c.stream == kErr) {
      EXPECT_EQ(answer.find('\n'), answer.size() - 1) << answer;
    }
  }
}

TEST(ProgramOptions, EachProgramAnswersOnItsStreamAndLeavesTheTerminalAlone) {
  oracle::ScratchFolder home;
  oracle::WriteWholeFile(home.File("bad.ini"), "[drives]\nC = floppy\n");
  const std::vector<Case> cases = {
      {{"--help"}, 0, kOut, "Usage: NAME [--machine FILE] [--help] [--version]\n"},
      {{"-h"}, 0, kOut, "Usage: NAME [--machine FILE] [--help] [--version]\n"},
      {{"--version"}, 0, kOut, "NAME (floppykit) "},
      {{"--machine", home.File("bad.ini"), "--version"}, 0, kOut, "NAME (floppykit) "},
      {{"--machine", home.File("bad.ini")},
       2,
       kErr,
       "NAME: " + home.File("bad.ini") + ":2: bad value \"floppy\""},
      {{"--machine=" + home.File("missing.ini")},
       2,
       kErr,
       "NAME: " + home.File("missing.ini") + ": cannot be read"},
      {{"--machine"}, 2, kErr, "NAME: '--machine' needs a FILE (usage: NAME [--machine FILE]"},
      {{"--bogus"}, 2, kErr, "NAME: unknown option '--bogus' (usage: NAME [--machine FILE]"},
      {{"-x"}, 2, kErr, "NAME: unknown option '-x' (usage: "},
      {{"A:"}, 2, kErr, "NAME: unexpected argument 'A:' (usage: "},
      {{"--version", "now"}, 2, kErr, "NAME: unexpected argument 'now' (usage: "},
  };
  for (const std::string name : {"spanix", "kwipe", "tallier"})
    ExpectAnswers(name, cases, home.path());
  // printout is no program of the PC: it takes a machine only for its print queue, and a
  // stream rather than nothing.
  ExpectAnswers("printout",
                {{{"--help"}, 0, kOut, "Usage: printout [--format text|pdf|png] [-o OUTPUT]"},
                 {{"-h"}, 0, kOut, "Usage: printout [--format text|pdf|png] [-o OUTPUT]"},
                 {{"--version"}, 0, kOut, "printout (floppykit) "},
                 {{"--machine", home.File("bad.ini")},
                  2,
                  kErr,
                  "printout: --machine goes with --list or --last (usage: "},
                 {{"--list", "a.prn"}, 2, kErr, "printout: --list takes no stream and no --last"},
                 {{"--page", "all"}, 2, kErr, "printout: --page all writes PNG files: it needs -o"},
                 {{"--bogus"}, 2, kErr, "printout: unknown option '--bogus' (usage: "},
                 {{"a.prn", "b.prn"}, 2, kErr, "printout: unexpected argument 'b.prn' (usage: "}},
                home.path());
}

// The help names every key of the PC, the disk changer's fallbacks for terminals that send no
// shifted function keys too, as the manual pages do.
TEST(ProgramOptions, TheHelpOfAProgramOnThePcNamesEveryKeyOfThePc) {
  oracle::ScratchFolder home;
  const std::string build = std::getenv("FLOPPYKIT_BUILD_DIR");
  for (const std::string name : {"spanix", "kwipe", "tallier"}) {
    const Outcome outcome = RunWithPipes(build + "/" + name + "/" + name, {"-h"}, home.path());
    for (const char* key : {"F11, F12", "Shift+F11, Shift+F12", "Alt+A, Alt+B", "Ctrl+C"})
      EXPECT_NE(outcome.out.find(key), std::string::npos) << name << ": " << key;
  }
}

}  // namespace
