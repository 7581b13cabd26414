// When the host lets the PC down, the program ends with its DOS run-time error exactly as
// before, and once the terminal is the shell's again one line under the screen says which
// DOS device failed, on which host path, and the system's reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/end_to_end/scratch_home.h"
#include "tests/harness/harness.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using harness::Key;
using harness::Terminal;

// A scratch home whose machine file holds the text; the host's line fits in one row.
struct Home : ScratchHome {
  harness::Options Machine(const std::string& machine_file) const {
    oracle::WriteWholeFile(File("machine.ini"), machine_file);
    harness::Options options = ScratchHome::Machine(true);
    options.columns = 200;
    return options;
  }
};

// The run-time error stays on the DOS screen, the host's line comes under it, and the
// terminal is a shell's again.
void ExpectEndedBy(Terminal& terminal, int number, const std::string& host_line) {
  EXPECT_EQ(terminal.WaitForExit(), number);
  const std::string screen = terminal.ScreenText();
  const std::size_t dos_line = screen.find("Runtime error " + std::to_string(number) + " at ");
  EXPECT_NE(dos_line, std::string::npos) << screen;
  EXPECT_NE(screen.find("\n" + host_line + "\n", dos_line == std::string::npos ? 0 : dos_line),
            std::string::npos)
      << screen;
  EXPECT_TRUE(terminal.LineModeRestored());
}

TEST(HostFailureEndToEnd, APrinterThatCannotBeOpenedIsNamedWithItsPathAndReason) {
  Home home;
  ASSERT_EQ(mkfifo(home.File("no-reader").c_str(), 0600), 0);
  static const struct {
    std::string printer;
    std::string told;  // after "spanix: LPT1 ("
  } cases[] = {
      {"file missing/labels.prn",
       "file HOME/missing/labels.prn): cannot create: No such file or directory"},
      {"file work", "file HOME/work): cannot open: Is a directory"},
      {"device nothing", "device HOME/nothing): cannot open: No such file or directory"},
      {"device no-reader", "device HOME/no-reader): cannot open: No such device or address"},
      {"pdf missing/labels.pdf",
       "pdf HOME/missing/labels.pdf): cannot create: No such file or directory"},
      {"png missing/labels.png",
       "png HOME/missing/labels.png): cannot create: No such file or directory"},
      {"queue machine.ini/jobs", "queue HOME/machine.ini/jobs): cannot create: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    Terminal terminal("spanix/spanix",
                      home.Machine("[drives]\nC = folder work\n[printer]\nLPT1 = " + c.printer +
                                   "\n"));
    std::string told = c.told;
    told.replace(told.find("HOME"), 4, home.scratch.path());
    ExpectEndedBy(terminal, 152, "spanix: LPT1 (" + told);
  }
}

// A printer pipe whose reader goes away in the middle of a run: the next byte is a write
// fault, not the end of the program by SIGPIPE.
TEST(HostFailureEndToEnd, APrinterPipeWhoseReaderClosesIsAWriteFault) {
  Home home;
  std::filesystem::create_directory(home.File("work/docs"));
  oracle::WriteWholeFile(home.File("work/docs/a.txt"), "some text");
  ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", home.File("a.img"), "360"}).exit_code, 0);
  const std::string fifo = home.File("printer");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Terminal terminal(
      "spanix/spanix",
      home.Machine(
          "[drives]\nC = folder work\nA = image a.img\n[printer]\nLPT1 = device printer\n"));
  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  char start[64];
  EXPECT_GT(read(reader, start, sizeof start), 0);  // the printer's set-up codes came
  close(reader);
  terminal.Type("*.txt\rdocs\rc");
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitForText(
      "Please insert an empty, Formatted Disk into Drive A: - then hit [Enter]"));
  terminal.Press(Key::kEnter);
  ExpectEndedBy(terminal, 160, "spanix: LPT1 (device " + fifo + "): cannot write: Broken pipe");
}

// Tallier reads its listing from C:; a C: that the host cannot read ends it not ready.
TEST(HostFailureEndToEnd, ADriveTheHostCannotReadIsNamedWithItsPathAndReason) {
  Home home;
  std::filesystem::create_directory(home.File("c.img"));  // no image: a folder in its place
  std::filesystem::create_directory(home.File("gone"));
  static const struct {
    const char* drive;
    bool remove_gone;  // the folder disappears while the program runs
    const char* told;  // after "tallier: C: ("
  } cases[] = {
      {"image c.img", false, "image HOME/c.img): cannot open: Is a directory"},
      {"folder gone", true, "folder HOME/gone): cannot read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    Terminal terminal("tallier/tallier",
                      home.Machine(std::string("[drives]\nC = ") + c.drive + "\n"));
    ASSERT_TRUE(terminal.WaitForText(
        "Enter the filename or file parameters for search - then hit [Enter]"));
    if (c.remove_gone) std::filesystem::remove(home.File("gone"));
    terminal.Type("\r\r\r");
    std::string told = c.told;
    told.replace(told.find("HOME"), 4, home.scratch.path());
    ExpectEndedBy(terminal, 152, std::string("tallier: C: (") + told);
  }
}

}  // namespace
