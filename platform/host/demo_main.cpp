// A look at the PC's console on this terminal: a titled double frame, an entry field with
// its markers and the message line; Enter ends it.
#include "platform/console.h"
#include "platform/console/hardware.h"
#include "platform/host/run_on_terminal.h"
#include "screen/screen.h"

namespace {

void ShowDemo() {
  SetForeground(pc::colour::kWhite);
  SetBackground(pc::colour::kBlack);
  ClearScreen();
  DrawTitledFrame(1, 1, 80, 24, 'D', 'I', "FLOPPYKIT - THE PC CONSOLE ON YOUR TERMINAL");
  MoveCursor(6, 6);
  WriteText("Drives, printer and clock come from the machine file; the line under");
  MoveCursor(6, 7);
  WriteText("the screen shows the floppy drives. F11 and F12 put in new blank disks.");
  DrawTitledFrame(20, 10, 42, 5, 'D', 'U', "ENTRY FIELD");
  MoveCursor(24, 13);
  WriteText("Your name ");
  WriteText(static_cast<char>(16));
  WriteText("                  ");
  WriteText(static_cast<char>(17));
  DrawFrame(3, 21, 76, 3, 'D');
  ShowMessage("Type something and hit [Enter] to end the demo");
  MoveCursor(35, 13);
  ReadLine(18);
  ShowMessage("Thank you - returning to the shell");
  MoveCursor(1, 24);
}

}  // namespace

int main(int argc, char* argv[]) {
  static constexpr pc::ProgramText kText = {
      "floppykit-demo", "A look at the emulated PC's console on this terminal; Enter ends it.\n"};
  return pc::RunOnTerminal(argc, argv, kText, ShowDemo);
}
