#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/machine.h"

namespace {

struct ConsoleTest : ::testing::Test {
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  ConsoleTest() { machine.front_end = &front_end; }
  pc::RunResult Run(const std::function<void()>& program) {
    return pc::RunProgram(machine, program);
  }
  std::string Row(int row) { return machine.video.RowText(row); }
};

TEST_F(ConsoleTest, StartsInTheColoursOfTheCellUnderTheCursorWithoutBlink) {
  machine.cursor = {10, 5};
  machine.video.At(10, 5).attribute = pc::MakeAttribute(14, 1, true);
  Run([] { WriteText('A'); });
  EXPECT_EQ(machine.video.At(10, 5).attribute, pc::MakeAttribute(14, 1, false));
}

TEST_F(ConsoleTest, ColoursKeepOnlyTheirBitsAndBlinkAboveFifteen) {
  static const struct {
    int foreground;
    int background;
    std::uint8_t attribute;
  } cases[] = {
      {15, 0, pc::MakeAttribute(15, 0)},
      {0, 15, pc::MakeAttribute(0, 7)},
      {16 + 4, 1, pc::MakeAttribute(4, 1, true)},
      {31, 9, pc::MakeAttribute(15, 1, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
    Run([&] {
      MoveCursor(1, 1);
      SetForeground(c.foreground);
      SetBackground(c.background);
      WriteText('x');
    });
    EXPECT_EQ(machine.video.At(1, 1).attribute, c.attribute);
  }
}

TEST_F(ConsoleTest, MoveCursorOutsideTheScreenDoesNothing) {
  Run([] {
    MoveCursor(7, 9);
    MoveCursor(0, 5);
    MoveCursor(81, 5);
    MoveCursor(5, 0);
    MoveCursor(5, 26);
  });
  EXPECT_EQ(machine.cursor.column, 7);
  EXPECT_EQ(machine.cursor.row, 9);
}

TEST_F(ConsoleTest, WriteRightAlignsNumbersAndNeverCuts) {
  Run([] {
    MoveCursor(1, 1);
    WriteText(std::int32_t{42}, 5);
    WriteText(std::int32_t{-7}, 0);
    WriteText("wide", 2);
    WriteText(std::int64_t{3000000000}, 3);
  });
  EXPECT_EQ(Row(1).substr(0, 21), "   42-7wide3000000000");
}

TEST_F(ConsoleTest, ControlCodesActInsteadOfShowing) {
  Run([] {
    MoveCursor(1, 1);
    WriteText("ab\bX");  // back one column, stops at column 1
    WriteText("\b\b\b\bY");
    WriteText("\r\nZ");
    WriteText("\a");
  });
  EXPECT_EQ(Row(1).substr(0, 3), "YX ");
  EXPECT_EQ(Row(2).substr(0, 2), "Z ");
  EXPECT_EQ(front_end.beeps(), 1);
}

TEST_F(ConsoleTest, WrapsAfterColumn80AndScrollsAtRow25WithABlankRowInCurrentColours) {
  Run([] {
    MoveCursor(1, 1);
    WriteText("top");
    MoveCursor(80, 25);
    SetForeground(14);
    SetBackground(1);
    WriteText('X');
  });
  EXPECT_EQ(machine.cursor.column, 1);
  EXPECT_EQ(machine.cursor.row, 25);
  EXPECT_EQ(machine.video.At(80, 24).character, 'X');
  EXPECT_NE(Row(1).substr(0, 3), "top");
  EXPECT_EQ(machine.video.At(1, 25), (pc::Cell{' ', pc::MakeAttribute(14, 1)}));
}

// The screen and the cursor after the text is written from that column of row 7, in one go
// (`whole`) or character by character, as cells and attributes.
std::string ScreenAfter(int column, const std::string& text, bool whole) {
  pc::Machine on;
  pc::HeadlessFrontEnd front_end;
  on.front_end = &front_end;
  on.cursor = {column, 7};
  on.video.At(1, 1) = pc::Cell{'!', 0x1E};
  pc::RunProgram(on, [&] {
    SetForeground(14);
    if (whole) {
      WriteText(text);
    } else {
      for (const char character : text) WriteText(character);
    }
  });
  std::string cells;
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    for (int at = 1; at <= pc::kScreenColumns; ++at) {
      cells += static_cast<char>(on.video.At(at, row).character);
      cells += static_cast<char>(on.video.At(at, row).attribute);
    }
  }
  return cells + "@" + std::to_string(on.cursor.column) + "," + std::to_string(on.cursor.row);
}

// A text longer than the screen leaves what writing it character by character leaves, from
// any column, at any length around a screenful, with control characters inside.
TEST(ConsoleText, ALongTextLeavesTheScreenAsItsCharactersOneByOneWould) {
  for (const std::size_t length : {1999u, 2080u, 2081u, 2082u, 2159u, 2160u, 2161u, 2240u, 6543u}) {
    for (const int column : {1, 2, 80}) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
      for (const std::string& shape :
           {text, text + "\r\n" + text, text.substr(0, 40) + "\r\n" + text}) {
        SCOPED_TRACE(testing::Message() << shape.size() << " characters from column " << column);
        EXPECT_EQ(ScreenAfter(column, shape, true), ScreenAfter(column, shape, false));
      }
    }
  }
}

// A control acts wherever it stands in a text, and every other byte (those just beside the
// controls' values, and those with the top bit set, among them) shows as its character.
TEST(ConsoleText, EachByteActsOrShowsWhereverItStandsInAText) {
  for (const int byte :
       {7, 8, 10, 13, 0, 1, 6, 9, 11, 12, 14, 15, 32, 0x7F, 0x80, 0x87, 0x8D, 0xFF}) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text = "abcdefghijklmnopqrs";
      text[at] = static_cast<char>(byte);
      SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
      EXPECT_EQ(ScreenAfter(3, text, true), ScreenAfter(3, text, false));
    }
  }
}

// However far the screen has scrolled, round its ring of rows and more, each row holds what
// was written to it, the row scrolled in is blank, and the screen equals another by its rows
// alone.
TEST(VideoMemory, AScrolledScreenIsWhatItsRowsHold) {
  const auto line_cell = [](int line) {
    return pc::Cell{static_cast<std::uint8_t>('A' + line % 26), static_cast<std::uint8_t>(line)};
  };
  const pc::Cell blank{' ', 0x1F};
  for (const int scrolls : {0, 1, 24, 25, 26, 49, 51}) {
    SCOPED_TRACE(testing::Message() << scrolls << " scrolls");
    pc::VideoMemory scrolled, drawn;
    for (int line = 1; line <= pc::kScreenRows + scrolls; ++line) {
      if (line > pc::kScreenRows) scrolled.ScrollUp(blank);
      for (int column = 1; column <= pc::kScreenColumns; ++column)
        scrolled.At(column, std::min(line, pc::kScreenRows)) = line_cell(line);
    }
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      for (int column = 1; column <= pc::kScreenColumns; ++column)
        drawn.At(column, row) = line_cell(row + scrolls);
    }
    EXPECT_TRUE(scrolled == drawn);
    EXPECT_EQ(scrolled.RowText(1), drawn.RowText(1));
    pc::VideoMemory changed = scrolled;
    changed.At(80, 25).character = '?';
    EXPECT_FALSE(changed == drawn);
    scrolled.ScrollUp(blank);
    EXPECT_EQ(scrolled.At(1, 24), line_cell(pc::kScreenRows + scrolls));
    for (int column = 1; column <= pc::kScreenColumns; ++column)
      EXPECT_EQ(scrolled.At(column, 25), blank);
  }
}

TEST_F(ConsoleTest, ClearScreenBlanksInCurrentColoursAndHomesTheCursor) {
  Run([] {
    SetForeground(15);
    SetBackground(4);
    MoveCursor(30, 12);
    ClearScreen();
  });
  EXPECT_EQ(machine.cursor.column, 1);
  EXPECT_EQ(machine.cursor.row, 1);
  EXPECT_EQ(machine.video.At(80, 25), (pc::Cell{' ', pc::MakeAttribute(15, 4)}));
}

TEST_F(ConsoleTest, ReadLineEditsAndRecallsTheLineEnteredBefore) {
  static const struct {
    const char* first_line;
    const char* keys;
    const char* expected;
  } cases[] = {
      {"", "abc\bd\r", "abd"},
      {"", "abc\x13\r", "ab"},  // Ctrl-S deletes like Backspace
      {"",
       "abc\x1b"
       "de\r",
       "de"},                         // Esc deletes the line
      {"", "abc\x01z\r", "z"},        // Ctrl-A deletes the line
      {"hello", "\x04\x04\r", "he"},  // Ctrl-D: one character of the line before
      {"hello", "j\x06\r", "jello"},  // Ctrl-F: the rest of the line before
      {"", "a\tb\x02\r", "ab"},       // other control keys are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    machine.video = {};
    machine.previous_line = c.first_line;
    front_end.Type(c.keys);
    Text<255> line;
    Run([&] {
      MoveCursor(1, 3);
      line = ReadLine(255);
    });
    EXPECT_EQ(line.Str(), c.expected);
    EXPECT_EQ(Row(3).substr(0, line.Length() + 1), std::string(c.expected) + " ");
    EXPECT_EQ(machine.cursor.column, 1);
    EXPECT_EQ(machine.cursor.row, 4);
  }
}

TEST_F(ConsoleTest, ReadLineIgnoresExtendedKeysTakesAtMost126AndKeepsTheFirstMax) {
  front_end.PressExtended(pc::scan::kUp);
  front_end.Type(std::string(130, 'q') + "\r");
  Text<255> whole;
  Run([&] { whole = ReadLine(255); });
  EXPECT_EQ(whole.Length(), 126u);

  front_end.Type("abcdef\r");
  Text<255> cut;
  Run([&] { cut = ReadLine(3); });
  EXPECT_EQ(cut.Str(), "abc");
}

TEST_F(ConsoleTest, GetKeyGivesZeroThenTheScanCodeOfAnExtendedKey) {
  front_end.Type("a");
  front_end.PressExtended(pc::scan::kF1);
  std::string keys;
  Run([&] {
    for (int i = 0; i < 3; ++i) keys.push_back(static_cast<char>(GetKey()));
  });
  EXPECT_EQ(keys, std::string("a\0\x3b", 3));
}

TEST_F(ConsoleTest, PauseIsRecordedOnTheVirtualClock) {
  Run([] {
    Pause(80);
    Pause(1000);
  });
  EXPECT_EQ(front_end.pauses_ms(), (std::vector<int>{80, 1000}));
  EXPECT_EQ(front_end.NowMs(), 1080);
}

TEST_F(ConsoleTest, BreakAtAKeyReadEmptiesTheBufferWritesCaretCAndEndsWith255) {
  front_end.PressBreak();
  front_end.Type("never read\r");
  bool went_on = false;
  const pc::RunResult result = Run([&] {
    MoveCursor(1, 10);
    ReadLine(255);
    went_on = true;
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_FALSE(went_on);
  EXPECT_EQ(Row(10).substr(0, 3), "^C ");
  EXPECT_EQ(machine.cursor.row, 11);
  EXPECT_TRUE(machine.keyboard.empty());
}

// A front end whose user types while the program is busy: each poll for input finds the next
// batch of what was typed.
struct TypingWhileBusy : pc::HeadlessFrontEnd {
  std::deque<std::deque<pc::InputEvent>> batches;
  pc::InputEvent NextInput(int timeout_ms) override {
    if (timeout_ms != 0) return HeadlessFrontEnd::NextInput(timeout_ms);
    if (batches.empty()) return {};
    if (batches.front().empty()) {
      batches.pop_front();
      return {};
    }
    const pc::InputEvent event = batches.front().front();
    batches.front().pop_front();
    return event;
  }
};

std::deque<pc::InputEvent> Keys(std::size_t count, char character) {
  return std::deque<pc::InputEvent>(count,
                                    pc::InputEvent::Key({static_cast<std::uint8_t>(character), 0}));
}

TEST(KeyboardBuffer, KeepsItsKeysUpToItsSizeAndBeepsOnceForWhatItDrops) {
  pc::Machine machine;
  TypingWhileBusy front_end;
  machine.front_end = &front_end;
  front_end.batches.push_back(Keys(pc::kKeyboardBufferKeys + 900, 'x'));
  front_end.Type("q");
  std::size_t kept = 0;
  pc::RunProgram(machine, [&] {
    WriteText("busy");
    while (GetKey() == 'x') ++kept;
  });
  EXPECT_EQ(kept, pc::kKeyboardBufferKeys);
  EXPECT_EQ(front_end.beeps(), 1);
}

TEST(KeyboardBuffer, ABreakTypedBehindWaitingKeysActsAheadOfThem) {
  pc::Machine machine;
  TypingWhileBusy front_end;
  machine.front_end = &front_end;
  front_end.batches.push_back(Keys(10, 'x'));
  front_end.batches.push_back({pc::InputEvent::Break()});
  int keys_read = 0;
  const pc::RunResult result = pc::RunProgram(machine, [&] {
    WriteText("busy");
    Pause(100);
    for (;;) {
      GetKey();
      ++keys_read;
    }
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(keys_read, 0);
  EXPECT_TRUE(machine.keyboard.empty());
}

TEST_F(ConsoleTest, RunTimeErrorWritesItsMessageAndEndsWithTheNumber) {
  const pc::RunResult result = Run([] {
    MoveCursor(1, 1);
    RunTimeError(2);
  });
  EXPECT_EQ(result.exit_code, 2);
  const std::string row = Row(1);
  EXPECT_EQ(row.substr(0, 17), "Runtime error 002");
  EXPECT_EQ(row.substr(17, 4), " at ");
  EXPECT_EQ(row[25], ':');
  EXPECT_EQ(row[30], '.');
  for (const int at : {21, 22, 23, 24, 26, 27, 28, 29})
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(row[at])) ||
                (row[at] >= 'A' && row[at] <= 'F'))
        << row;
  EXPECT_EQ(machine.cursor.row, 2);
}

TEST_F(ConsoleTest, AProgramStillWaitingWhenTheScriptEndsIsReportedAsSuch) {
  const pc::RunResult result = Run([] { ReadLine(10); });
  EXPECT_TRUE(result.input_exhausted);
}

TEST_F(ConsoleTest, DiskChangerKeysNeverReachTheProgram) {
  std::string changed, opened;
  machine.change_disk = [&](char drive) { changed.push_back(drive); };
  machine.open_disk_changer = [&](char drive) { opened.push_back(drive); };
  front_end.PressExtended(pc::scan::kF11);
  front_end.PressExtended(pc::scan::kF12);
  front_end.PressExtended(pc::scan::kShiftF12);
  front_end.PressExtended(0x1E);  // Alt+A
  front_end.PressExtended(pc::scan::kShiftF11);
  front_end.PressExtended(0x30);  // Alt+B
  front_end.PressExtended(0x1F);  // Alt+S is the program's
  front_end.Type("k");
  std::uint8_t first = 0, second = 0, third = 0;
  Run([&] {
    first = GetKey();
    second = GetKey();
    third = GetKey();
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0x1F);
  EXPECT_EQ(third, 'k');
  EXPECT_EQ(changed, "AB");
  EXPECT_EQ(opened, "BAAB");
}

// A disk the user takes out while the PC waits for a key, or after the program, has all its
// data: the disks are synced before every wait and at the end.
// A front end whose clock the test sets, counting how often it is read: a terminal's clock
// costs more than a short line's cells.
class ClockedFrontEnd : public pc::HeadlessFrontEnd {
 public:
  std::int64_t NowMs() override {
    ++reads;
    return now_ms;
  }
  std::int64_t now_ms = 0;
  int reads = 0;
};

// Thousands of lines go by in a wipe: each write reads the clock once, and the screen is
// still shown when it has not been for a while, and only then.
TEST(ConsoleClock, AWriteReadsTheClockOnceAndStillShowsTheScreenInTime) {
  pc::Machine on;
  ClockedFrontEnd front_end;
  on.front_end = &front_end;
  pc::RunProgram(on, [&] {
    WriteText("first\r\n");  // shows the screen, and looks for input
    const int presents = front_end.presents(), reads = front_end.reads;
    for (int line = 0; line < 1000; ++line) WriteText("A:\\DIR1\\F00001.DAT\r\n");
    EXPECT_EQ(front_end.reads - reads, 1000);
    EXPECT_EQ(front_end.presents(), presents);
    front_end.now_ms += 39;
    WriteText("early");
    EXPECT_EQ(front_end.presents(), presents);
    front_end.now_ms += 1;
    WriteText("in time");
    EXPECT_EQ(front_end.presents(), presents + 1);
    EXPECT_EQ(front_end.shown().RowText(25, 1, 12), "earlyin time");
  });
}

TEST_F(ConsoleTest, DisksAreSyncedBeforeEachWaitForTheUserAndAtTheEnd) {
  std::string log;
  machine.sync_disks = [&] { log += 'S'; };
  front_end.Type("ab");
  Run([&] {
    log += static_cast<char>(GetKey());
    log += static_cast<char>(GetKey());
  });
  EXPECT_EQ(log, "SaSbS");
}

}  // namespace
