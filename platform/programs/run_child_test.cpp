/*
 * Tests RunChild from the DOS path down to the finished child, judging it by the exit code, the
 * rows of the screen and the host folder behind drive C. The host programs are small Linux tools
 * such as /bin/echo and /bin/cat, so real processes, pipes and exit codes take part. Most tests
 * start the child through ChildMachine's Run; those about the cursor, the colours or a break call
 * RunChild inside pc::RunProgram, where the lambda plays the parent.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "platform/programs/child_machine_test_support.h"

namespace {

using programs_test::ChildMachine;

void AddHostProgram(ChildMachine& pc, const char* dos_path, const char* host_path) {
  pc.system.SetProgram(dos_path, {dos::ProgramSpec::Kind::kHost, host_path});
}

TEST(RunChild, AProgramTheMachineDoesNotProvideCannotStartAndNothingHappens) {
  ChildMachine pc;
  pc.system.SetProgram("C:\\SYS\\GONE.EXE", {dos::ProgramSpec::Kind::kNone, ""});
  AddHostProgram(pc, "C:\\SYS\\NOWHERE.EXE", "/nonexistent/program");
  // The reasons differ: among them are an entry of kind kNone, a host path that cannot be spawned,
  // and "C:\", which resolves to a path without names.
  for (const char* program : {"C:\\SYS\\MISSING.EXE", "C:\\SYS\\GONE.EXE", "C:\\SYS\\NOWHERE.EXE",
                              "Q:\\COMMAND.COM", "C:\\", "C:\\COMMAND.COM\\X"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(pc.Run(program, "/C DIR > OUT.TXT"), -1);
    EXPECT_TRUE(pc.Screen().empty());
    // The tail asks for a redirection to OUT.TXT, so an empty folder shows that no part of it was
    // carried out.
    EXPECT_TRUE(std::filesystem::is_empty(pc.Folder('C')));
  }
}

TEST(RunChild, TheProgramPathResolvesAgainstTheCurrentDriveAndDirectory) {
  ChildMachine pc;
  pc.AddFolderDrive('A');
  // The folder is there for ChangeDirectory; HELLO.EXE is only registered and has no file in it.
  std::filesystem::create_directories(pc.Folder('C') + "/SYS");
  pc.system.SetProgram("C:\\SYS\\HELLO.EXE", {dos::ProgramSpec::Kind::kHost, "/bin/echo"});
  // Lower case, relative to C:\SYS, and "\" on the current drive: all name C:\SYS\HELLO.EXE.
  ASSERT_EQ(pc.system.ChangeDirectory("C:\\SYS"), dos::Error::kNone);
  EXPECT_EQ(pc.Run("hello.exe", "one"), 0);
  EXPECT_EQ(pc.Run("\\sys\\hello.exe", "two"), 0);
  EXPECT_EQ(pc.Run("..\\SYS\\HELLO.EXE", "three"), 0);
  // On drive A: "\COMMAND.COM" is A:\COMMAND.COM, which the machine does not provide.
  ASSERT_EQ(pc.system.ChangeDirectory("A:"), dos::Error::kNone);
  EXPECT_EQ(pc.Run("\\COMMAND.COM", "/C DIR C:\\ > C:\\X"), -1);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"one", "two", "three"}));
  // The file would exist if the COMMAND.COM of drive C had been run instead.
  EXPECT_FALSE(std::filesystem::exists(pc.Folder('C') + "/X"));
}

TEST(RunChild, AHostProgramGetsTheTailAsItsOneArgumentAndNoShell) {
  ChildMachine pc;
  AddHostProgram(pc, "C:\\ECHO.EXE", "/bin/echo");
  // A shell would expand, chain, redirect or unquote parts of this, so getting the same text back
  // shows that none took part.
  const std::string tail = "$HOME `id` ; rm -rf / && x | y > C:\\Z '\"";
  EXPECT_EQ(pc.Run("C:\\ECHO.EXE", tail), 0);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{tail}));
  EXPECT_TRUE(std::filesystem::is_empty(pc.Folder('C')));
}

TEST(RunChild, TheHostProgramsExitCodeComesBack) {
  ChildMachine pc;
  AddHostProgram(pc, "C:\\TRUE.EXE", "/bin/true");
  AddHostProgram(pc, "C:\\FALSE.EXE", "/bin/false");
  // An empty tail is still handed over as one empty argument, which both programs ignore.
  EXPECT_EQ(pc.Run("C:\\TRUE.EXE", ""), 0);
  EXPECT_EQ(pc.Run("C:\\FALSE.EXE", ""), 1);
}

// The printer holds the ending signals back for a moment now and then: a host program started
// meanwhile must not inherit that.
TEST(RunChild, AHostProgramStartsWithNoSignalHeldBack) {
  ChildMachine pc;
  AddHostProgram(pc, "C:\\CAT.EXE", "/bin/cat");
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  // The old mask is put back after the run, so that the tests that follow in this process do not
  // keep SIGTERM blocked.
  pthread_sigmask(SIG_BLOCK, &held, &before);
  // /proc/self is the process that opens it, so cat shows its own signal mask.
  EXPECT_EQ(pc.Run("C:\\CAT.EXE", "/proc/self/status"), 0);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const std::vector<std::string> screen = pc.Screen();
  const auto blocked = std::find_if(screen.begin(), screen.end(), [](const std::string& line) {
    return line.starts_with("SigBlk:");
  });
  ASSERT_NE(blocked, screen.end());
  // The mask is hexadecimal with signal 1 in the lowest bit: an inherited SIGTERM, number 15,
  // would show as 4000 at the end.
  EXPECT_EQ(*blocked, "SigBlk:\t0000000000000000");
}

TEST(RunChild, PathAndTailAreCutAsDosCutsThem) {
  ChildMachine pc;
  std::string directories = "C:";
  // "C:" and eight levels of 9 characters make 74; "\PROG" brings that to exactly 79, so the cut
  // falls just before ".EXE".
  for (int level = 0; level < 8; ++level) directories += "\\ABCDEFGH";
  const std::string long_path = directories + "\\PROG.EXE";  // 83 characters
  // Cut to 79 characters the path names PROG without its extension: that program runs.
  AddHostProgram(pc, (directories + "\\PROG").c_str(), "/bin/echo");
  // Running the uncut path would give exit code 1, so the 0 below proves that the cut one was
  // looked up.
  AddHostProgram(pc, long_path.c_str(), "/bin/false");
  const std::string tail = std::string(120, 'a') + "bcdefghij";  // 129 characters
  EXPECT_EQ(pc.Run(long_path, tail), 0);
  const std::vector<std::string> screen = pc.Screen();
  ASSERT_EQ(screen.size(), 2u);
  // The 126 characters left wrap at column 80 into rows of 80 and 46; "hij" is lost.
  EXPECT_EQ(screen[0] + screen[1], tail.substr(0, 126));
}

TEST(RunChild, TheChildWritesWhereTheParentLeftTheCursorInItsColoursAndTheParentGoesOn) {
  ChildMachine pc;
  AddHostProgram(pc, "C:\\ECHO.EXE", "/bin/echo");
  pc::RunProgram(pc.machine, [] {
    MoveCursor(3, 25);
    SetForeground(14);
    SetBackground(1);
    RunChild("C:\\ECHO.EXE", "child");
    WriteText("parent");
  });
  // "child" at (3,25); its line end scrolls the screen up one row and the parent writes on
  // at column 1 of row 25.
  EXPECT_EQ(pc.machine.video.RowText(24, 3, 7), "child");
  // Yellow on blue was set by the parent alone, so the child's text shows that RunChild leaves the
  // colours as they are.
  EXPECT_EQ(pc.machine.video.At(3, 24).attribute, pc::MakeAttribute(14, 1));
  EXPECT_EQ(pc.machine.video.RowText(25, 1, 6), "parent");
}

TEST(RunChild, AChildThatHaltsEndsOnlyTheChildWithItsExitCode) {
  ChildMachine pc;
  // COMMAND.COM's line is cut at a break like any console write: ^C, and exit code 255.
  int exit_code = 0;
  bool parent_went_on = false;
  const pc::RunResult result = pc::RunProgram(pc.machine, [&] {
    pc.machine.break_pending = true;
    exit_code = RunChild("C:\\COMMAND.COM", "/C DIR C:\\");
    parent_went_on = true;
  });
  EXPECT_EQ(exit_code, 255);
  EXPECT_TRUE(parent_went_on);
  // RunChild catches the ProgramEnd of the child, so the outer RunProgram sees the lambda return
  // normally.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"^C"}));
}

TEST(RunChild, ABreakStopsARunningHostProgramAndEndsOnlyTheChild) {
  ChildMachine pc;
  AddHostProgram(pc, "C:\\SLEEP.EXE", "/bin/sleep");
  int exit_code = 0;
  pc::RunProgram(pc.machine, [&] {
    // sleep writes nothing, so the break is noticed when the first poll of 50 ms runs out. Leaving
    // RunHostProgram then destroys its HostChild, which kills and reaps sleep instead of waiting
    // 600 seconds; the 255 comes from the ProgramEnd that RunChild catches.
    pc.machine.break_pending = true;
    exit_code = RunChild("C:\\SLEEP.EXE", "600");
    WriteText("parent");
  });
  EXPECT_EQ(exit_code, 255);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"^C", "parent"}));
}

}  // namespace
