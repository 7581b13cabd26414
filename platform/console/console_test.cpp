#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/machine.h"

namespace {

struct ConsoleTest : ::testing::Test {
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  ConsoleTest() { machine.front_end = &front_end; }
  pc::RunResult Run(const std::function<void()>& program) { return pc::RunProgram(machine, program); }
};

TEST_F(ConsoleTest, WriteWrapsAfterColumn80AndScrollsAtRow25InCurrentColours) {
  Run([] {
    MoveCursor(80, 25);
    SetForeground(14);
    SetBackground(1);
    WriteText('X');
  });
  EXPECT_EQ(machine.cursor.column, 1);
  EXPECT_EQ(machine.cursor.row, 25);
  EXPECT_EQ(machine.video.At(80, 24).character, 'X');
  EXPECT_EQ(machine.video.At(1, 25).attribute, pc::MakeAttribute(14, 1));
}

}  // namespace
