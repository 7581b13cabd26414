// The terminal front end as a person sees it: programs run in a pseudo-terminal under a
// terminal emulator, and the tests read what it shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/hardware.h"
#include "platform/cp437/cp437.h"
#include "tests/harness/harness.h"

namespace {

using harness::Key;
using harness::Options;
using harness::Terminal;

constexpr const char* kProbe = "tests/harness/terminal-probe";
constexpr const char* kDemo = "platform/host/floppykit-demo";

std::string Glyph(std::uint8_t code) { return harness::Utf8(pc::Cp437Glyph(code)); }

Options ProbeOptions(const std::string& mode) {
  Options options;
  options.arguments = {mode};
  return options;
}

// A temporary folder that is drive C: of a machine file beside it.
class MachineFolder {
 public:
  MachineFolder() {
    char pattern[] = "/tmp/floppykit-terminal-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directory(root_ / "C");
  }
  ~MachineFolder() { std::filesystem::remove_all(root_); }
  std::string Write(const std::string& contents) {
    const auto file = root_ / "machine.ini";
    std::ofstream(file) << contents;
    return file.string();
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A terminfo entry made from xterm-256color's by a sed script and compiled into the folder;
// gives the folder for TERMINFO.
std::string CompileTerminal(const MachineFolder& folder, const std::string& name,
                            const std::string& edit) {
  std::string terminfo = (folder.root() / "terminfo").string();
  const std::string compile = "infocmp -x xterm-256color | sed 's/^xterm-256color|/" + name +
                              "|/; " + edit + "' | tic -x -o '" + terminfo + "' - 2>/dev/null";
  EXPECT_EQ(std::system(compile.c_str()), 0);
  return terminfo;
}

// The terminal is as the shell had it: the program's own screen left, modes back, the mouse
// off, the cursor shown.
void ExpectTerminalGivenBack(const Terminal& terminal) {
  EXPECT_FALSE(terminal.AlternateScreen());
  EXPECT_TRUE(terminal.LineModeRestored());
  EXPECT_EQ(terminal.MouseMode(), 0);
  EXPECT_TRUE(terminal.CursorVisible());
}

TEST(TerminalScreen, DemoShowsTitledFrameFieldMarkersAndMessageLine) {
  MachineFolder folder;
  Options options;
  options.environment = {{"FLOPPYKIT_MACHINE", folder.Write("[drives]\nC = folder C\n")}};
  Terminal terminal(kDemo, options);
  // Drawn to the message line, and waiting in the entry field.
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(22).find("to end the demo") != std::string::npos &&
           terminal.CursorColumn() == 35 && terminal.CursorRow() == 13;
  }));

  static const struct {
    int column, row;
    const char* glyph;
  } frame[] = {
      {1, 1, "╔"},   {2, 1, "═"},   {80, 1, "╗"},  {1, 2, "║"},   {80, 2, "║"},
      {1, 3, "╠"},   {40, 3, "═"},  {80, 3, "╣"},  {1, 12, "║"},  {1, 24, "╚"},
      {79, 24, "═"}, {80, 24, "╝"}, {3, 21, "╔"},  {78, 21, "╗"}, {3, 22, "║"},
      {78, 22, "║"}, {3, 23, "╚"},  {78, 23, "╝"}, {34, 13, "►"}, {53, 13, "◄"},
  };
  for (const auto& cell : frame) {
    SCOPED_TRACE(testing::Message() << cell.column << "," << cell.row);
    const harness::CellLook look = terminal.Cell(cell.column, cell.row);
    EXPECT_EQ(look.character, cell.glyph);
    EXPECT_EQ(look.foreground, 15);
    EXPECT_EQ(look.background, 0);
  }
  // The title bar and the message line are black on light grey from end to end.
  for (const auto& [row, first, last] : {std::tuple{2, 2, 79}, std::tuple{22, 5, 76}}) {
    for (int column = first; column <= last; ++column) {
      SCOPED_TRACE(testing::Message() << column << "," << row);
      EXPECT_EQ(terminal.Cell(column, row).background, 7);
      EXPECT_EQ(terminal.Cell(column, row).foreground, 0);
    }
  }
  EXPECT_NE(terminal.RowText(2).find("FLOPPYKIT - THE PC CONSOLE ON YOUR TERMINAL"),
            std::string::npos);
  EXPECT_EQ(terminal.Cell(4, 22).background, 0);
  // Row 26 is the host's: the machine's status.
  EXPECT_NE(terminal.RowText(26).find("LPT1"), std::string::npos);

  terminal.Type("Ada");
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.Cell(37, 13).character == "a"; }));
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  ExpectTerminalGivenBack(terminal);
  // The last screen stays readable on the terminal's own screen, without the status line.
  const std::string left = terminal.ScreenText();
  EXPECT_NE(left.find("╔═══"), std::string::npos);
  EXPECT_NE(left.find("►Ada"), std::string::npos);
  EXPECT_NE(left.find("Thank you - returning to the shell"), std::string::npos);
  EXPECT_EQ(left.find("LPT1"), std::string::npos);
}

TEST(TerminalScreen, ColoursAndGlyphsAsTheTerminalShowsThem) {
  static const struct {
    const char* term;
    const char* lang;
    bool bright_as_bold;
  } cases[] = {{"xterm-256color", "C.UTF-8", false},
               {"floppykit-16color", "C.UTF-8", false},
               {"xterm", "C.UTF-8", true},
               // A shell without a UTF-8 locale still gets the glyphs in UTF-8.
               {"xterm-256color", "C", false}};
  // A terminal of sixteen colours, made from xterm's entry by the terminfo compiler.
  MachineFolder folder;
  const std::string terminfo =
      CompileTerminal(folder, "floppykit-16color",
                      "s/colors#0x100/colors#16/; s/pairs#0x10000/pairs#256/");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.term << " " << c.lang);
    Options options = ProbeOptions("colours");
    options.term = c.term;
    options.environment = {{"LANG", c.lang}, {"TERMINFO", terminfo}};
    Terminal terminal(kProbe, options);
    ASSERT_TRUE(terminal.WaitForText("colours shown"));
    for (int background = 0; background < 8; ++background)
      for (int foreground = 0; foreground < 16; ++foreground) {
        SCOPED_TRACE(testing::Message() << "fg " << foreground << " bg " << background);
        const harness::CellLook look = terminal.Cell(1 + foreground * 2, 1 + background);
        EXPECT_EQ(look.character, "X");
        EXPECT_EQ(look.background, background);
        EXPECT_EQ(look.foreground, c.bright_as_bold ? foreground & 7 : foreground);
        EXPECT_EQ(look.bold, c.bright_as_bold && foreground >= 8);
        EXPECT_FALSE(look.blink);
      }
    EXPECT_TRUE(terminal.Cell(40, 1).blink);
    for (int code = 0; code < 256; ++code) {
      SCOPED_TRACE(code);
      EXPECT_EQ(terminal.Cell(1 + code % 32, 10 + code / 32).character,
                Glyph(static_cast<std::uint8_t>(code)));
    }
    terminal.Type(" ");
    EXPECT_EQ(terminal.WaitForExit(), 0);
  }
}

TEST(TerminalScreen, WithoutColoursTheScreenLooksLikeAMonochromeAdapter) {
  static const struct {
    const char* term;
    const char* no_color;
  } cases[] = {{"xterm-256color", "1"}, {"vt100", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    Options options = ProbeOptions("colours");
    options.term = c.term;
    if (c.no_color != nullptr) options.environment = {{"NO_COLOR", c.no_color}};
    Terminal terminal(kProbe, options);
    ASSERT_TRUE(terminal.WaitForText("colours shown"));
    for (int row = 1; row <= 8; ++row)
      for (int column = 1; column <= 32; ++column) {
        EXPECT_EQ(terminal.Cell(column, row).foreground, -1);
        EXPECT_EQ(terminal.Cell(column, row).background, -1);
      }
    static const struct {
      int foreground, background;
      const char* character;
      bool bold, underline, reverse;
    } looks[] = {
        {7, 0, "X", false, false, false}, {15, 0, "X", true, false, false},
        {1, 0, "X", false, true, false},  {9, 0, "X", true, true, false},
        {0, 7, "X", false, false, true},  {0, 0, " ", false, false, false},
        {2, 4, "X", false, false, false},
    };
    for (const auto& look : looks) {
      SCOPED_TRACE(testing::Message() << "fg " << look.foreground << " bg " << look.background);
      const harness::CellLook seen = terminal.Cell(1 + look.foreground * 2, 1 + look.background);
      EXPECT_EQ(seen.character, look.character);
      EXPECT_EQ(seen.bold, look.bold);
      EXPECT_EQ(seen.underline, look.underline);
      EXPECT_EQ(seen.reverse, look.reverse);
    }
    terminal.Type(" ");
    EXPECT_EQ(terminal.WaitForExit(), 0);
  }
}

TEST(TerminalInput, KeysAndMouseArriveAsTheBiosGivesThem) {
  Terminal terminal(kProbe, ProbeOptions("keys"));
  ASSERT_TRUE(terminal.WaitForText("mouse yes monochrome no"));
  EXPECT_NE(terminal.MouseMode(), 0);
  static const struct {
    std::string typed;
    const char* shown;
  } cases[] = {
      {"a", "key 61:1E"},
      {"\r", "key 0D:1C"},
      {"\x7f", "key 08:0E"},
      {"\t", "key 09:0F"},
      {"\x13", "key 13:1F"},  // Ctrl-S and Ctrl-Q get through: no flow control
      {"\x11", "key 11:10"},
      {"\x1b", "key 1B:01"},  // a lone Esc, after the wait
      {harness::KeyBytes(Key::kUp), "key 00:48"},
      {"\x1bOB", "key 00:50"},
      {harness::KeyBytes(Key::kPageDown), "key 00:51"},
      {harness::KeyBytes(Key::kF1), "key 00:3B"},
      {harness::KeyBytes(Key::kF10), "key 00:44"},
      {"\xc3\xa9", "key 82:00"},
      {harness::MouseBytes(harness::MouseAction::kLeftPress, 10, 5), "mouse left 10 5"},
      {harness::MouseBytes(harness::MouseAction::kRightPress, 80, 26), "mouse right 80 25"},
      {harness::MouseBytes(harness::MouseAction::kMove, 7, 3), "mouse move 7 3"},
  };
  int row = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    terminal.Type(c.typed);
    ASSERT_TRUE(terminal.WaitFor([&] { return terminal.RowText(row) == c.shown; }));
    ++row;
  }
  // F11 and F12 go to the disk changer, which this machine has not: nothing reaches the program.
  terminal.Press(Key::kF11);
  terminal.Press(Key::kF12);
  const std::size_t before = terminal.bytes_received();
  terminal.Type("b");
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.RowText(row) == "key 62:30"; }));
  // Only the changed cells went out, not the screen (80 x 25 cells and their colours).
  EXPECT_LT(terminal.bytes_received() - before, 100u);

  // Keys and Ctrl-C arriving at once: the break acts ahead of them and empties the buffer.
  terminal.Type("xy" + harness::KeyBytes(Key::kCtrlC));
  EXPECT_EQ(terminal.WaitForExit(), 255);
  ExpectTerminalGivenBack(terminal);
  EXPECT_NE(terminal.ScreenText().find("key 62:30\n^C\n"), std::string::npos)
      << terminal.ScreenText();
}

// A paste or a stuck key: the keys beyond the keyboard buffer are dropped with the bell, and a
// Ctrl-C behind them all acts at once instead of after every key.
TEST(TerminalInput, ABreakBehindABurstOfKeysActsAheadOfThem) {
  Terminal terminal(kProbe, ProbeOptions("count"));
  ASSERT_TRUE(terminal.WaitForText("keys read 0"));
  constexpr std::size_t kBurst = 50000;
  terminal.Type(std::string(kBurst, 'x') + harness::KeyBytes(Key::kCtrlC));
  EXPECT_EQ(terminal.WaitForExit(), 255);
  const std::string counted = terminal.ScreenText();
  const std::size_t at = counted.find("keys read ");
  ASSERT_NE(at, std::string::npos) << counted;
  EXPECT_LE(std::stoul(counted.substr(at + 10)), pc::kKeyboardBufferKeys) << counted;
  EXPECT_NE(counted.find("\n^C\n"), std::string::npos) << counted;
  EXPECT_GE(terminal.bells(), 1);
}

TEST(TerminalInput, NoMouseWhereTheTerminalReportsNone) {
  Options options = ProbeOptions("keys");
  options.term = "vt100";
  Terminal terminal(kProbe, options);
  ASSERT_TRUE(terminal.WaitForText("mouse no monochrome yes"));
  EXPECT_EQ(terminal.MouseMode(), 0);
  terminal.Type("q");
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST(TerminalScreen, CursorTakesThePcShape) {
  Terminal terminal(kProbe, ProbeOptions("cursor"));
  ASSERT_TRUE(terminal.WaitForText("cursor underline"));
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.CursorRow() == 5; }));
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.CursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_TRUE(terminal.CursorBlinking());
  EXPECT_EQ(terminal.CursorColumn(), 10);
  EXPECT_EQ(terminal.CursorRow(), 5);
  terminal.Type(" ");
  ASSERT_TRUE(terminal.WaitForText("cursor block"));
  ASSERT_TRUE(
      terminal.WaitFor([&] { return terminal.CursorShape() == VTERM_PROP_CURSORSHAPE_BLOCK; }));
  EXPECT_TRUE(terminal.CursorVisible());
  terminal.Type(" ");
  ASSERT_TRUE(terminal.WaitForText("cursor hidden"));
  ASSERT_TRUE(terminal.WaitFor([&] { return !terminal.CursorVisible(); }));
  // Shown again with the shape it had before: still that shape, still blinking.
  terminal.Type(" ");
  ASSERT_TRUE(terminal.WaitForText("cursor block again"));
  EXPECT_TRUE(terminal.WaitFor([&] {
    return terminal.CursorVisible() && terminal.CursorBlinking() &&
           terminal.CursorShape() == VTERM_PROP_CURSORSHAPE_BLOCK;
  }));
  terminal.Type("q");
  EXPECT_EQ(terminal.WaitForExit(), 0);
  ExpectTerminalGivenBack(terminal);
}

// Without the shape sequence the block is the terminal's very visible cursor (here: the
// blinking one, each mode in a sequence of its own, as libvterm reads them), the underline its
// normal cursor.
TEST(TerminalScreen, CursorShapeWithoutTheShapeSequence) {
  MachineFolder folder;
  Options options = ProbeOptions("cursor");
  options.term = "floppykit-noshape";
  options.environment = {
      {"TERMINFO",
       CompileTerminal(folder, "floppykit-noshape",
                       "s/S[se]=[^,]*,//g; s/cvvis=[^,]*,/cvvis=\\\\E[?12h\\\\E[?25h,/")}};
  Terminal terminal(kProbe, options);
  static const struct {
    const char* shown;
    bool visible, blinking;
  } shapes[] = {{"cursor underline", true, false},
                {"cursor block", true, true},
                {"cursor hidden", false, false},
                {"cursor block again", true, true}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.shown);
    ASSERT_TRUE(terminal.WaitFor([&] {
      return terminal.RowText(1) == shape.shown && terminal.CursorVisible() == shape.visible &&
             (!shape.visible || terminal.CursorBlinking() == shape.blinking);
    }));
    EXPECT_EQ(terminal.CursorShape(),
              VTERM_PROP_CURSORSHAPE_BLOCK);  // never set: libvterm's default
    terminal.Type(" ");
  }
  terminal.Type("q");
  EXPECT_EQ(terminal.WaitForExit(), 0);
  ExpectTerminalGivenBack(terminal);
}

TEST(TerminalScreen, ResizeRedrawsAndATooSmallTerminalWaits) {
  Options options = ProbeOptions("status");
  options.rows = 25;
  Terminal terminal(kProbe, options);
  ASSERT_TRUE(terminal.WaitForText("probe running"));
  // A row more: the status line appears under the screen.
  terminal.Resize(80, 26);
  ASSERT_TRUE(
      terminal.WaitFor([&] { return terminal.RowText(26).find("status of the probe") == 0; }));
  EXPECT_EQ(terminal.RowText(2), "  probe running");
  // Too small: the notice, and nothing of the program's screen.
  terminal.Resize(60, 20);
  ASSERT_TRUE(terminal.WaitForText("floppykit needs a terminal of at least 80 x 25"));
  EXPECT_EQ(terminal.ScreenText().find("probe running"), std::string::npos);
  // Large enough again: the whole screen comes back.
  terminal.Resize(90, 30);
  ASSERT_TRUE(
      terminal.WaitFor([&] { return terminal.RowText(26).find("status of the probe") == 0; }));
  EXPECT_EQ(terminal.RowText(2), "  probe running");
  EXPECT_EQ(terminal.ScreenText().find("floppykit needs"), std::string::npos);
  terminal.Type(" ");
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST(TerminalScreen, TooSmallAtStartWaitsUntilItGrows) {
  Options options = ProbeOptions("wait");
  options.columns = 70;
  options.rows = 20;
  Terminal terminal(kProbe, options);
  ASSERT_TRUE(terminal.WaitForText("This one is 70 x 20: please make it larger."));
  terminal.Resize(80, 25);
  ASSERT_TRUE(terminal.WaitForText("probe running"));
  terminal.Type(" ");
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

// A window smaller than the screen and its status line is asked to grow. A terminal that
// honours the request gets its old size back however the program ends; one that ignores it
// keeps asking the user for a larger window.
TEST(TerminalScreen, ASmallWindowIsAskedToGrowAndGetsItsOldSizeBackAtTheEnd) {
  using Size = std::pair<int, int>;
  static const struct {
    const char* what;
    const char* mode;
    int columns, rows;
    bool honours;
    int signal;  // sent once the program runs; 0: a key ends it
    int exit_code;
    std::vector<Size> requests;
  } cases[] = {
      {"80 x 24, a key", "status", 80, 24, true, 0, 0, {{80, 26}, {80, 24}}},
      {"120 x 25, a key", "status", 120, 25, true, 0, 0, {{120, 26}, {120, 25}}},
      {"80 x 24, a signal", "status", 80, 24, true, SIGTERM, 128 + SIGTERM, {{80, 26}, {80, 24}}},
      {"80 x 24, a run-time error", "error", 80, 24, true, 0, 152, {{80, 26}, {80, 24}}},
      {"80 x 26 already", "status", 80, 26, true, 0, 0, {}},
      {"80 x 24, the request ignored", "wait", 80, 24, false, SIGINT, 255, {{80, 26}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options options = ProbeOptions(c.mode);
    options.columns = c.columns;
    options.rows = c.rows;
    options.honours_size_requests = c.honours;
    Terminal terminal(kProbe, options);
    if (c.exit_code == 152) {
      EXPECT_EQ(terminal.WaitForExit(), 152);
    } else if (c.honours) {
      ASSERT_TRUE(
          terminal.WaitFor([&] { return terminal.RowText(26).find("status of the probe") == 0; }));
      EXPECT_EQ(terminal.rows(), 26);
    } else {
      // Nothing changes: the notice stays, as it would without the request.
      ASSERT_TRUE(terminal.WaitForText("This one is 80 x 24: please make it larger."));
    }
    if (c.signal != 0)
      terminal.Signal(c.signal);
    else if (c.exit_code == 0)
      terminal.Type(" ");
    EXPECT_EQ(terminal.WaitForExit(), c.exit_code);
    EXPECT_EQ(terminal.size_requests(), c.requests);
    EXPECT_EQ(terminal.rows(), c.rows);
    EXPECT_EQ(terminal.columns(), c.columns);
    ExpectTerminalGivenBack(terminal);
  }
}

TEST(TerminalEnd, EveryWayOfEndingGivesTheTerminalBack) {
  static const struct {
    const char* mode;
    int signal;  // sent once the program runs; 0: none
    int exit_code;
    const char* also_left;  // text that stays besides the program's line
  } cases[] = {
      {"error", 0, 152, "Runtime error 152 at "},
      {"wait", SIGTERM, 128 + SIGTERM, ""},
      {"wait", SIGHUP, 128 + SIGHUP, ""},
      {"wait", SIGPIPE, 128 + SIGPIPE, ""},
      {"wait", SIGUSR1, 128 + SIGUSR1, ""},
      {"wait", SIGXFSZ, 128 + SIGXFSZ, ""},
      {"wait", SIGINT, 255, "^C"},
      {"abort", 0, 128 + SIGABRT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.signal);
    Terminal terminal(kProbe, ProbeOptions(c.mode));
    if (c.signal != 0) {
      ASSERT_TRUE(terminal.WaitForText("probe running"));
      terminal.Signal(c.signal);
    }
    EXPECT_EQ(terminal.WaitForExit(), c.exit_code);
    ExpectTerminalGivenBack(terminal);
    const std::string left = terminal.ScreenText();
    EXPECT_NE(left.find("  probe running\n"), std::string::npos) << left;
    EXPECT_NE(left.find(c.also_left), std::string::npos) << left;
  }
}

// Stopped, the program gives the shell its terminal (no mouse reports typed into the shell,
// the shell's screen, modes and cursor); continued, it takes the terminal back and draws its
// screen anew. Alone in its session the kernel drops the stop, and it takes it back at once.
TEST(TerminalEnd, StopGivesTheShellItsTerminalUntilContinued) {
  static const struct {
    bool as_job;
    const char* typed;  // before the stop
    const char* shown;
    bool cursor_visible;
  } cases[] = {{true, "  ", "cursor hidden", false}, {false, "", "cursor underline", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Options options = ProbeOptions("cursor");
    options.as_job = c.as_job;
    Terminal terminal(kProbe, options);
    terminal.Type(c.typed);
    ASSERT_TRUE(terminal.WaitFor([&] {
      return terminal.RowText(1) == c.shown && terminal.CursorVisible() == c.cursor_visible;
    }));
    ASSERT_NE(terminal.MouseMode(), 0);
    const int switched_off = terminal.MouseSwitchedOff();
    terminal.Signal(SIGTSTP);
    if (c.as_job) {
      ASSERT_TRUE(terminal.WaitFor([&] { return terminal.Stopped(); }));
      ExpectTerminalGivenBack(terminal);
      EXPECT_EQ(terminal.CursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);  // the terminal's default
      EXPECT_EQ(terminal.ScreenText().find(c.shown), std::string::npos);
      terminal.Signal(SIGCONT);
    }
    ASSERT_TRUE(terminal.WaitFor([&] {
      return terminal.MouseSwitchedOff() > switched_off && terminal.MouseMode() != 0 &&
             terminal.AlternateScreen() && terminal.RowText(1) == c.shown;
    })) << terminal.ScreenText();
    EXPECT_EQ(terminal.CursorVisible(), c.cursor_visible);
    if (c.cursor_visible) {
      EXPECT_EQ(terminal.CursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
      EXPECT_EQ(terminal.CursorColumn(), 10);
      EXPECT_EQ(terminal.CursorRow(), 5);
    }
    // The program's own mode again: a key gets through at once, without a line end.
    terminal.Type(" ");
    ASSERT_TRUE(terminal.WaitForText("cursor block"));
    terminal.Type("q");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    ExpectTerminalGivenBack(terminal);
  }
}

// A terminal the front end cannot draw on is refused at once, not shown a blank screen.
TEST(TerminalHost, TerminalThatCannotShowTheScreenIsRefused) {
  static const struct {
    const char* term;
    const char* reason;
  } cases[] = {
      {"no-such-terminal", "terminal-probe: the terminal type in TERM is not known"},
      {"dumb", "terminal-probe: the terminal in TERM cannot place the cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    Options options = ProbeOptions("wait");
    options.term = c.term;
    Terminal terminal(kProbe, options);
    EXPECT_EQ(terminal.WaitForExit(5000), 2);
    EXPECT_NE(terminal.ScreenText().find(c.reason), std::string::npos) << terminal.ScreenText();
    EXPECT_EQ(terminal.ScreenText().find("probe running"), std::string::npos);
    EXPECT_TRUE(terminal.LineModeRestored());
  }
}

TEST(TerminalHost, BadMachineFileIsReportedBeforeAnythingIsDrawn) {
  MachineFolder folder;
  Options options;
  const std::string file = folder.Write("[drives]\nC = folder C\nQ = sideways\n");
  options.environment = {{"FLOPPYKIT_MACHINE", file}};
  Terminal terminal(kDemo, options);
  EXPECT_EQ(terminal.WaitForExit(), 2);
  EXPECT_NE(terminal.ScreenText().find(file + ":3: "), std::string::npos) << terminal.ScreenText();
  EXPECT_EQ(terminal.ScreenText().find("╔"), std::string::npos);
  ExpectTerminalGivenBack(terminal);
}

TEST(TerminalHost, F11PutsABlankDiskIntoTheBoxThatMtoolsReads) {
  MachineFolder folder;
  Options options;
  options.environment = {
      {"FLOPPYKIT_MACHINE", folder.Write("[drives]\nC = folder C\nA = images A 720K\nB = none\n")}};
  Terminal terminal(kDemo, options);
  ASSERT_TRUE(terminal.WaitForText("to end the demo"));
  const auto second = folder.root() / "A" / "disk002.img";
  EXPECT_FALSE(std::filesystem::exists(second));
  terminal.Press(Key::kF11);
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(26).find("disk002.img") != std::string::npos;
  })) << terminal.RowText(26);
  EXPECT_TRUE(std::filesystem::exists(second));
  const std::string listing = "mdir -i '" + second.string() + "' :: > /dev/null 2>&1";
  EXPECT_EQ(std::system(listing.c_str()), 0);
  // A drive that takes no disks says why on the status line.
  terminal.Press(Key::kF12);
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.RowText(26).find("No new disk in B:") == 0; }))
      << terminal.RowText(26);
  // Neither key reached the program's entry field.
  EXPECT_EQ(terminal.Cell(35, 13).character, " ");
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

}  // namespace
