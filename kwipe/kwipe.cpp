#include "kwipe/kwipe.h"

#include <cstdint>

#include "platform/console.h"
#include "platform/console/hardware.h"
#include "platform/dos.h"
#include "platform/toolkit/toolkit.h"
#include "screen/screen.h"

namespace {

// The program's state: the main menu, filled once and shown unchanged on every pass, and
// what the last showing gave back.
struct KwipeState {
  MenuRecord MainMenu;
  std::int16_t MenuPick = 0;
  std::int16_t MenuCode = 0;
};

KwipeState kwipe;

void ClearInnerArea() {
  for (int row = 4; row <= 23; ++row) {
    MoveCursor(2, row);
    WriteText(SpaceString(78));
  }
}

}  // namespace

void SetUpMainMenu(MenuRecord& menu) {
  ResetMenu(menu);
  menu.Heading1 = "  M A I N   M E N U  ";
  menu.Heading2 = "";
  menu.Topics[0] = " Delete all Files/Directories on A: ";
  menu.Topics[1] = " Delete all Files/Directories on B: ";
  menu.Topics[2] = " Quit to MS DOS operating system    ";
  menu.TopicCount = 3;
  menu.PerLine = 1;
  menu.PrefixStyle = prefix_style::kNone;
  menu.MenuLeft = 0;
  menu.MenuTop = 7;
  menu.BoxStyle = frame_style::kDouble;
  // Every colour is set here, so the menu looks the same on colour and monochrome screens.
  menu.HiForeground = pc::colour::kLightGrey;
  menu.HiBackground = pc::colour::kBlack;
  menu.LoForeground = pc::colour::kBlack;
  menu.LoBackground = pc::colour::kLightGrey;
  menu.BoxForeground = pc::colour::kLightGreen;
  menu.Gap = 2;
  menu.AllowEsc = false;
}

namespace {

void ShowWarning() {
  DrawTitledFrame(2, 18, 78, 6, 'D', 'I', " WARNING . . WARNING . . WARNING . . WARNING ");
  MoveCursor(3, 21);
  SetHighlight(true);
  WriteText("  ALL FILES AND DIRECTORIES WILL BE ERASED FROM THE DISK IN SELECTED DRIVE  ");
  MoveCursor(3, 22);
  SetHighlight(true);
  WriteText("  THIS PROGRAM WILL ALSO ERASE ANY MS DOS BACKUP FILES ON THE DISK SELECTED ");
  SetHighlight(false);
}

// Clears the read-only bits of the files when the disk holds anything, then removes every
// file and directory; the children's outcome is not looked at. Afterwards C:\ is current.
void WipeDrive(const Text<255>& drive) {
  const int number = drive.At(1) - 64;
  const std::int32_t total = TotalBytes(number);
  const std::int32_t free = FreeBytes(number);
  if (total != free) {
    ClearScreen();
    RunChild("C:\\SYS\\ATTRIB.EXE", drive + "*.* -R");
  }
  RunChild("C:\\sys\\killdir.exe", drive);
  ChangeDirectory("C:\\");
  ClearScreen();
}

}  // namespace

void Kwipe() {
  kwipe = KwipeState{};
  StartToolkit();
  ClearInnerArea();
  SetUpMainMenu(kwipe.MainMenu);
  do {
    kwipe.MenuPick = 0;
    kwipe.MenuCode = 1;
    DrawTitledFrame(1, 1, 80, 24, 'D', 'I',
                    " KWIPE - REMOVE FILES / DIRECTORIES and MS DOS BACKUP from Floppy Disks ");
    ShowWarning();
    ShowMenu(kwipe.MainMenu, false, kwipe.MenuPick, kwipe.MenuCode);
    if (kwipe.MenuPick == 1) {
      ClearScreen();
      WipeDrive("A:");
    }
    if (kwipe.MenuPick == 2) {
      ClearScreen();
      WipeDrive("B:");
    }
  } while (kwipe.MenuPick != 3);
  ClearScreen();
  WriteText("Thank you for using KWIPE - Returning you to MS DOS System level.....");
}
